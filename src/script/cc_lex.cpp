// Lexer of the script language: characters to tokens, one at a time on
// demand, with the dialect's extra tokens (see cc_lex.h).
//
// Design. The lexer reads the chunk through a ZIO and keeps only the
// current character (ls->current) and the text of the token being read
// (ls->buff). Names and strings are interned through luaX_newstring, which
// anchors them in the scanner table ls->h for the rest of the compilation.
// Line ends are white space, except while a line-end shorthand waits for
// one: then they are the token <eol> (the rule is in cc_oneline.h).
#include "script/cc_lex.h"

#include <climits>
#include <clocale>

#include "script/cc_ctype.h"
#include "script/cc_number.h"

namespace {

const char* const k_tokens[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function",
    "goto", "if", "in", "local", "nil", "not", "or", "repeat", "return", "then",
    "true", "until", "while",
    "//", "..", "...", "==", ">=", "<=", "~=", "<<", ">>", "::", "<eof>",
    "<number>", "<integer>", "<name>", "<string>",
    "!=", "?", "<eol>",
    "+=", "-=", "*=", "/=", "%=", "^=", "\\=", "&=", "|=", "^^=", "<<=", ">>=", "..="};
// Fails the build if this array and the token enum differ in length, since one missing spelling
// would shift every later one onto the wrong token.
static_assert(sizeof(k_tokens) / sizeof(k_tokens[0]) == TK_LAST_ - FIRST_RESERVED);

// Smallest size of the token buffer; luaX_setinput grows a smaller buffer to this size, and save
// starts an empty buffer here.
constexpr int MIN_BUFFER = 32;

// Reads the next character into ls->current, or EOZ at the end of the stream; nothing goes into
// the token buffer.
inline void next(LexState* ls) { ls->current = zgetc(ls->z); }
inline bool curr_is_newline(LexState* ls) { return ls->current == '\n' || ls->current == '\r'; }

[[noreturn]] void lexerror(LexState* ls, const char* msg, int token);

// Appends c to the token buffer, doubling its size when it is full (32, 64, 128, ...). The check
// against MAX_SIZE / 2 stops the doubling before it could overflow and reports the token as too
// long instead.
void save(LexState* ls, int c) {
    Mbuffer* b = ls->buff;
    if (b->n + 1 > b->buffsize) {
        if (b->buffsize >= MAX_SIZE / 2) lexerror(ls, "lexical element too long", 0);
        size_t newsize = b->buffsize ? b->buffsize * 2 : MIN_BUFFER;
        b->buffer = (char*)luaM_saferealloc_(ls->L, b->buffer, b->buffsize, newsize, newsize);
        b->buffsize = newsize;
    }
    b->buffer[b->n++] = (char)c;
}

inline void save_and_next(LexState* ls) {
    save(ls, ls->current);
    next(ls);
}

// For a name, string or numeral, quotes the text read so far, so the error shows the actual token;
// the '\0' saved here ends that text. Other tokens use their fixed spelling.
const char* txt_token(LexState* ls, int token) {
    switch (token) {
        case TK_NAME:
        case TK_STRING:
        case TK_FLT:
        case TK_INT:
            save(ls, '\0');
            return luaO_pushfstring(ls->L, "'%s'", ls->buff->buffer);
        default:
            return luaX_token2str(ls, token);
    }
}

// Puts the source name and current line before the message, adds "near <token>" when token is
// nonzero, and throws a syntax error; it never returns, so callers need no code after it.
void lexerror(LexState* ls, const char* msg, int token) {
    msg = luaG_addinfo(ls->L, msg, ls->source, ls->linenumber);
    if (token) luaO_pushfstring(ls->L, "%s near %s", msg, txt_token(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

// Counts one line for "\n", "\r", "\r\n" or "\n\r": the second character is skipped only when it
// differs from the first, so "\n\n" counts as two lines.
void inclinenumber(LexState* ls) {
    int old = ls->current;
    next(ls);  // skip '\n' or '\r'
    if (curr_is_newline(ls) && ls->current != old) next(ls);  // '\n\r' or '\r\n'
    if (++ls->linenumber >= INT_MAX) lexerror(ls, "chunk has too many lines", 0);
}

// Skips the current character when it is c, without saving it; operator characters need no text.
bool check_next1(LexState* ls, int c) {
    if (ls->current == c) {
        next(ls);
        return true;
    }
    return false;
}

// Saves and skips the current character when it is one of the two in set.
bool check_next2(LexState* ls, const char* set) {
    if (ls->current == set[0] || ls->current == set[1]) {
        save_and_next(ls);
        return true;
    }
    return false;
}

// Scans greedily. Hexadecimal digits and dots are taken in any order, and an exponent marker may
// be followed by one sign: "3e-2" saves '3', 'e', '-', '2'. cc_str2number then judges the whole
// text, so "1.2.3" is read as one token and rejected as malformed.
int read_numeral(LexState* ls, SemInfo* seminfo) {
    const char* expo = "Ee";
    int first = ls->current;
    save_and_next(ls);
    // After "0x" the exponent letters become 'p' and 'P', so 'e' is read as a hexadecimal digit
    // instead of starting an exponent.
    if (first == '0' && check_next2(ls, "xX")) expo = "Pp";
    for (;;) {
        if (check_next2(ls, expo))
            check_next2(ls, "-+");
        else if (lisxdigit(ls->current) || ls->current == '.')
            save_and_next(ls);
        else
            break;
    }
    // Saving one trailing letter makes "3x" a single malformed number, not the number 3 followed
    // by the name x.
    if (lislalpha(ls->current)) save_and_next(ls);  // numeral touching a letter fails
    save(ls, '\0');
    cc_number num;
    if (cc_str2number(ls->buff->buffer, &num) == 0) lexerror(ls, "malformed number", TK_FLT);
    if (num.is_int) {
        seminfo->i = num.i;
        return TK_INT;
    }
    seminfo->r = num.n;
    return TK_FLT;
}

// Reads '[' '='* '[' (or the closing form): count + 2 when well formed,
// 1 for a lone bracket, 0 for '[=' without the second bracket.
size_t skip_sep(LexState* ls) {
    size_t count = 0;
    int s = ls->current;
    save_and_next(ls);
    while (ls->current == '=') {
        save_and_next(ls);
        count++;
    }
    // Example: "[==[" gives 2 + 2 = 4, a lone "[" gives 1, and "[=x" gives 0. read_long_string
    // compares a closing bracket's result with the opening one, so "]=]" does not end a "[==["
    // string.
    return ls->current == s ? count + 2 : count == 0 ? 1 : 0;
}

// seminfo is null for a long comment: the text is still scanned for the closing bracket but is not
// kept.
void read_long_string(LexState* ls, SemInfo* seminfo, size_t sep) {
    int line = ls->linenumber;
    save_and_next(ls);  // second '['
    // A line end right after the opening bracket is counted but not saved, so "[[\nabc]]" holds
    // just "abc".
    if (curr_is_newline(ls)) inclinenumber(ls);
    for (;;) {
        switch (ls->current) {
            case EOZ: {
                const char* what = seminfo ? "string" : "comment";
                const char* msg = luaO_pushfstring(ls->L, "unfinished long %s (starting at line %d)", what, line);
                lexerror(ls, msg, TK_EOS);
            }
            case ']':
                // A ']' of another level stays in the buffer as ordinary text, because skip_sep
                // has already saved it and its '=' signs.
                if (skip_sep(ls) == sep) {
                    save_and_next(ls);  // second ']'
                    goto done;
                }
                break;
            case '\n':
            case '\r':
                // Each kind of line end is saved as a single '\n'.
                save(ls, '\n');
                inclinenumber(ls);
                // In a comment the buffer is emptied at each line, so a long comment never makes
                // it grow large.
                if (!seminfo) ls->buff->n = 0;
                break;
            default:
                if (seminfo)
                    save_and_next(ls);
                else
                    next(ls);
        }
    }
done:
    // The buffer holds both brackets, each sep characters long, so the text starts at offset sep
    // and is 2 * sep shorter: "[[abc]]" has sep 2 and n 7, giving "abc".
    if (seminfo) seminfo->ts = luaX_newstring(ls, ls->buff->buffer + sep, ls->buff->n - 2 * sep);
}

// On a bad escape, saves the offending character (unless at the end of the stream) so the message
// quotes it, then throws.
void esccheck(LexState* ls, bool ok, const char* msg) {
    if (!ok) {
        if (ls->current != EOZ) save_and_next(ls);  // show it in the message
        lexerror(ls, msg, TK_STRING);
    }
}

// Saves the current character, then requires the next one to be a hexadecimal digit; that digit
// stays current and unsaved, and its value is returned.
int gethexa(LexState* ls) {
    save_and_next(ls);
    esccheck(ls, lisxdigit(ls->current), "hexadecimal digit expected");
    return cc_hexavalue(ls->current);
}

// The first gethexa saves 'x' and the second saves the first digit; both are dropped here. The
// caller then skips the second digit and drops the '\'. Example: "\x41" yields 0x41.
int readhexaesc(LexState* ls) {
    int r = gethexa(ls);
    r = (r << 4) + gethexa(ls);
    ls->buff->n -= 2;
    return r;
}

unsigned long readutf8esc(LexState* ls) {
    int i = 4;  // '\', 'u', '{' and the first digit are removed
    save_and_next(ls);  // 'u'
    esccheck(ls, ls->current == '{', "missing '{'");
    unsigned long r = (unsigned long)gethexa(ls);
    for (;;) {
        save_and_next(ls);
        if (!lisxdigit(ls->current)) break;
        i++;
        // Checking before the shift keeps r at most 0x7FFFFFFF, so the code point never needs more
        // than 31 bits.
        esccheck(ls, r <= (0x7FFFFFFFu >> 4), "UTF-8 value too large");
        r = (r << 4) + (unsigned long)cc_hexavalue(ls->current);
    }
    esccheck(ls, ls->current == '}', "missing '}'");
    next(ls);  // '}'
    // Drops the escape's text, from '\' through the last digit, from the buffer; '}' was skipped
    // without being saved.
    ls->buff->n -= (size_t)i;
    return r;
}

// cc_utf8esc fills the end of buff and returns the byte count n, so the encoded bytes are buff[8 -
// n] through buff[7], saved in order.
void utf8esc(LexState* ls) {
    char buff[8];
    int n = cc_utf8esc(buff, readutf8esc(ls));
    for (; n > 0; n--) save(ls, buff[8 - n]);
}

// Takes at most three digits, so "\1234" is byte 123 followed by '4'. Values above 255, such as
// "\300", are rejected.
int readdecesc(LexState* ls) {
    int i, r = 0;
    for (i = 0; i < 3 && lisdigit(ls->current); i++) {
        r = 10 * r + ls->current - '0';
        save_and_next(ls);
    }
    esccheck(ls, r <= UCHAR_MAX, "decimal escape too large");
    // The digits were saved only for error messages. Dropping them leaves just the '\', which the
    // caller's only_save step removes.
    ls->buff->n -= (size_t)i;
    return r;
}

// del is the opening quote character; the other kind of quote is ordinary text inside the string.
void read_string(LexState* ls, int del, SemInfo* seminfo) {
    save_and_next(ls);  // keep the delimiter for messages
    while (ls->current != del) {
        switch (ls->current) {
            case EOZ:
                lexerror(ls, "unfinished string", TK_EOS);
            case '\n':
            case '\r':
                // A raw line end inside a quoted string is an error; only a line end escaped with
                // a backslash continues the string.
                lexerror(ls, "unfinished string", TK_STRING);
            case '\\': {
                int c;
                save_and_next(ls);  // keep '\' for messages
                switch (ls->current) {
                    case 'a': c = '\a'; goto read_save;
                    case 'b': c = '\b'; goto read_save;
                    case 'f': c = '\f'; goto read_save;
                    case 'n': c = '\n'; goto read_save;
                    case 'r': c = '\r'; goto read_save;
                    case 't': c = '\t'; goto read_save;
                    case 'v': c = '\v'; goto read_save;
                    // the character set's control codes 1-6
                    case '*': c = 1; goto read_save;
                    case '#': c = 2; goto read_save;
                    case '-': c = 3; goto read_save;
                    case '|': c = 4; goto read_save;
                    case '+': c = 5; goto read_save;
                    case '^': c = 6; goto read_save;
                    case 'x': c = readhexaesc(ls); goto read_save;
                    case 'u': utf8esc(ls); goto no_save;
                    // A backslash before a line end stores '\n'. inclinenumber has already moved
                    // past the line end, so this case skips the extra read that read_save does.
                    case '\n':
                    case '\r':
                        inclinenumber(ls);
                        c = '\n';
                        goto only_save;
                    case '\\':
                    case '"':
                    case '\'':
                        c = ls->current;
                        goto read_save;
                    case EOZ: goto no_save;  // error on the next loop
                    // "\z" drops itself and all following white space, line ends included,
                    // counting lines as it goes.
                    case 'z': {
                        ls->buff->n -= 1;  // '\'
                        next(ls);           // 'z'
                        while (lisspace(ls->current)) {
                            if (curr_is_newline(ls))
                                inclinenumber(ls);
                            else
                                next(ls);
                        }
                        goto no_save;
                    }
                    default:
                        // Any other character after '\' must begin a decimal escape.
                        esccheck(ls, lisdigit(ls->current), "invalid escape sequence");
                        c = readdecesc(ls);
                        goto only_save;
                }
            // Shared tails: read_save moves past the escape letter, only_save replaces the saved
            // '\' with the result c, and no_save stores nothing.
            read_save:
                next(ls);
            only_save:
                ls->buff->n -= 1;  // '\'
                save(ls, c);
            no_save:
                break;
            }
            default:
                save_and_next(ls);
        }
    }
    save_and_next(ls);  // closing delimiter
    // Strips the two delimiters kept in the buffer.
    seminfo->ts = luaX_newstring(ls, ls->buff->buffer + 1, ls->buff->n - 2);
}

// Returns one token, skipping white space and comments, and puts any semantic value in seminfo.
// The buffer is reset first, so txt_token shows only this token.
int llex(LexState* ls, SemInfo* seminfo) {
    ls->buff->n = 0;
    for (;;) {
        switch (ls->current) {
            case '\n':
            case '\r':
                inclinenumber(ls);
                // A line end becomes a token only when the line-end shorthand state asks for one;
                // otherwise it is white space.
                if (oneline_lex_line_end(ls->oneline)) return TK_EOL;
                break;
            case ' ':
            case '\f':
            case '\t':
            case '\v':
                next(ls);
                break;
            case '-':
                next(ls);
                // "-=" is tested before "--", so "-=" is always the compound assignment and never
                // starts a comment.
                if (check_next1(ls, '=')) return TK_SUBEQ;
                if (ls->current != '-') return '-';
                next(ls);  // a comment
                // "--" followed by a valid long bracket is a long comment; anything else makes the
                // rest of the line a short comment. The buffer is cleared because skip_sep saved
                // the bracket characters.
                if (ls->current == '[') {
                    size_t sep = skip_sep(ls);
                    ls->buff->n = 0;
                    if (sep >= 2) {
                        read_long_string(ls, nullptr, sep);
                        ls->buff->n = 0;
                        break;
                    }
                }
                while (!curr_is_newline(ls) && ls->current != EOZ) next(ls);
                break;
            case '[': {
                size_t sep = skip_sep(ls);
                if (sep >= 2) {
                    read_long_string(ls, seminfo, sep);
                    return TK_STRING;
                }
                // "[=" without a second '[' is an error, while a lone '[' is the indexing token.
                if (sep == 0) lexerror(ls, "invalid long string delimiter", TK_STRING);
                return '[';
            }
            case '=':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_EQ : '=';
            case '<':
                next(ls);
                if (check_next1(ls, '=')) return TK_LE;
                // Longest match first: "<<=" is tried before "<<", and "<<" before "<".
                if (check_next1(ls, '<')) return check_next1(ls, '=') ? (int)TK_SHLEQ : TK_SHL;
                return '<';
            case '>':
                next(ls);
                if (check_next1(ls, '=')) return TK_GE;
                if (check_next1(ls, '>')) return check_next1(ls, '=') ? (int)TK_SHREQ : TK_SHR;
                return '>';
            case '/':
                next(ls);
                if (check_next1(ls, '/')) return TK_IDIV;
                if (check_next1(ls, '=')) return TK_DIVEQ;
                return '/';
            case '~':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_NE : '~';
            case '!':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_NOTEQ : '!';
            case '%':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_MODEQ : '%';
            case '&':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_BANDEQ : '&';
            case '*':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_MULEQ : '*';
            case '+':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_ADDEQ : '+';
            case '|':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_BOREQ : '|';
            case '\\':
                next(ls);
                return check_next1(ls, '=') ? (int)TK_IDIVEQ : '\\';
            case '^':
                next(ls);
                if (check_next1(ls, '=')) return TK_POWEQ;
                // A doubled caret gives the '~' token and "^^=" gives TK_BXOREQ; a single caret
                // stays '^'.
                if (check_next1(ls, '^')) return check_next1(ls, '=') ? (int)TK_BXOREQ : '~';
                return '^';
            case '?':
                next(ls);
                // '?' and the parentheses also tell the line-end shorthand state what was seen,
                // which it uses to decide on later line ends.
                oneline_lex_qprint(ls->oneline);
                return TK_QPRINT;
            case '(':
                next(ls);
                oneline_lex_paren(ls->oneline, true);
                return '(';
            case ')':
                next(ls);
                oneline_lex_paren(ls->oneline, false);
                return ')';
            case ':':
                next(ls);
                return check_next1(ls, ':') ? (int)TK_DBCOLON : ':';
            case '"':
            case '\'':
                read_string(ls, ls->current, seminfo);
                return TK_STRING;
            case '.':
                // The dot is saved because a numeral such as ".5" needs it in the buffer. "..." is
                // tested before "..=" and "..".
                save_and_next(ls);
                if (check_next1(ls, '.')) {
                    if (check_next1(ls, '.')) return TK_DOTS;
                    if (check_next1(ls, '=')) return TK_CONCATEQ;
                    return TK_CONCAT;
                }
                if (!lisdigit(ls->current)) return '.';
                return read_numeral(ls, seminfo);
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                return read_numeral(ls, seminfo);
            case EOZ:
                return TK_EOS;
            default:
                if (lislalpha(ls->current)) {
                    do {
                        save_and_next(ls);
                    } while (lislalnum(ls->current));
                    TString* ts = luaX_newstring(ls, ls->buff->buffer, ls->buff->n);
                    seminfo->ts = ts;
                    // luaX_init stored each reserved word's index plus one in extra, so "and"
                    // (extra 1) maps to TK_AND.
                    if (isreserved(ts)) return ts->extra - 1 + FIRST_RESERVED;
                    return TK_NAME;
                } else {
                    // Any other character is its own token, including bytes outside ASCII.
                    int c = ls->current;
                    next(ls);
                    return c;
                }
        }
    }
}

// The shorthand state may end a pending shorthand with <eol> before any character is read; it is
// told whether the current character is a line end.
int read_token(LexState* ls, SemInfo* seminfo) {
    if (oneline_lex_close_more(ls->oneline, curr_is_newline(ls))) return TK_EOL;
    return llex(ls, seminfo);
}

}  // namespace

// Fixed strings are never collected, so the reserved words keep their extra marks for the life of
// the state.
void luaX_init(lua_State* L) {
    TString* e = luaS_newliteral(L, "_ENV");
    luaC_fix(L, obj2gco(e));
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString* ts = luaS_new(L, k_tokens[i]);
        luaC_fix(L, obj2gco(ts));
        ts->extra = (lu_byte)(i + 1);
    }
}

// A single-character token prints quoted, or as its decimal code when not printable. Spellings
// before TK_EOS are quoted; those from TK_EOS on are returned as plain text.
const char* luaX_token2str(LexState* ls, int token) {
    if (token < FIRST_RESERVED) {
        if (lisprint(token)) return luaO_pushfstring(ls->L, "'%c'", token);
        return luaO_pushfstring(ls->L, "'<\\%d>'", token);
    }
    const char* s = k_tokens[token - FIRST_RESERVED];
    if (token < TK_EOS) return luaO_pushfstring(ls->L, "'%s'", s);
    return s;
}

void luaX_syntaxerror(LexState* ls, const char* msg) { lexerror(ls, msg, ls->t.token); }

// Returns the one string object for this text during the compilation. ls->h maps each string to
// itself, so a later call with equal text gets the saved object.
TString* luaX_newstring(LexState* ls, const char* str, size_t l) {
    lua_State* L = ls->L;
    TString* ts = luaS_newlstr(L, str, l);
    const TValue* o = luaH_getstr(ls->h, ts);
    if (!ttisnil(o)) {
        // the saved copy (a long string equal by contents is a different object)
        ts = keystrval((const Node*)o);
    } else {
        TValue* stv = s2v(L->top++);  // anchor it while the table may grow
        setsvalue(L, stv, ts);
        // ts is stored as both the key and the value.
        luaH_finishset(L, ls->h, stv, o, stv);
        luaC_checkGC(L);
        L->top--;
    }
    return ts;
}

// firstchar is the chunk's first character, already read by the caller. Setting the lookahead to
// TK_EOS means no lookahead is pending.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar) {
    ls->t.token = 0;
    ls->L = L;
    ls->current = firstchar;
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    oneline_reset(ls->oneline);
    ls->source = source;
    ls->envn = luaS_newliteral(L, "_ENV");
    if (!isreserved(luaS_newliteral(L, "and"))) luaX_init(L);  // reserved words not yet marked
    // Makes sure the buffer holds at least MIN_BUFFER characters before the first token is read.
    if (ls->buff->buffsize < (size_t)MIN_BUFFER) {
        ls->buff->buffer = (char*)luaM_saferealloc_(L, ls->buff->buffer, ls->buff->buffsize, MIN_BUFFER, MIN_BUFFER);
        ls->buff->buffsize = MIN_BUFFER;
    }
}

// A pending lookahead token is used before anything new is read; resetting it to TK_EOS marks it
// as used.
void luaX_next(LexState* ls) {
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = read_token(ls, &ls->t.seminfo);
    }
}

// Only one lookahead token is kept, so calling this again before luaX_next would overwrite the
// pending one.
int luaX_lookahead(LexState* ls) {
    ls->lookahead.token = read_token(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}
