// Lexer of the script language, with the dialect's extra tokens: "!=",
// "?", "<eol>", the compound assignments, backslash and doubled caret.
#pragma once
#include "script/cc_oneline.h"
#include "script/cc_parse.h"
#include "script/rt_core.h"

#define FIRST_RESERVED 256

// Token numbers; single-character tokens are their own character code.
enum RESERVED {
    TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END,
    TK_FALSE, TK_FOR, TK_FUNCTION, TK_GOTO, TK_IF, TK_IN, TK_LOCAL, TK_NIL,
    TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
    // other terminal symbols
    TK_IDIV, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_SHL, TK_SHR,
    TK_DBCOLON, TK_EOS, TK_FLT, TK_INT, TK_NAME, TK_STRING,
    // dialect
    TK_NOTEQ, TK_QPRINT, TK_EOL,
    TK_ADDEQ, TK_SUBEQ, TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_POWEQ, TK_IDIVEQ,
    TK_BANDEQ, TK_BOREQ, TK_BXOREQ, TK_SHLEQ, TK_SHREQ, TK_CONCATEQ,
    TK_LAST_
};

constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;

struct SemInfo {
    lua_Number r;
    lua_Integer i;
    TString* ts;
};

struct Token {
    int token;
    SemInfo seminfo;
};

struct FuncState;

struct LexState {
    int current;      // current character
    int linenumber;
    int lastline;     // line of the last token consumed
    oneline_state oneline;  // line-end shorthands (cc_oneline.h)
    Token t;          // current token
    Token lookahead;
    FuncState* fs;
    lua_State* L;
    ZIO* z;
    Mbuffer* buff;
    Table* h;         // anchors strings and caches constants
    Dyndata* dyd;
    TString* source;
    TString* envn;    // "_ENV"
};

// Interns "_ENV" and the reserved words (fixed, marked with their number).
void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
int luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
const char* luaX_token2str(LexState* ls, int token);
