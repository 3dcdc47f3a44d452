// Parser of the script language: one pass from tokens to code, with the
// dialect's compound assignment, "?" print shorthand, one-line if/while and
// memory-read operators.
//
// Design. A recursive-descent parser with one token of lookahead
// (ls->t, and ls->lookahead when a statement needs to peek). There is no
// syntax tree: each parse function calls the code generator (cc_code) as it
// goes, and an expression travels as an expdesc that says where its value
// is (constant, register, pending jump, ...) until a consumer fixes it. Each
// parse function carries its grammar line; upper-case words are keywords,
// <eol> and <eof> are the line-end and end-of-chunk tokens.
//
// Invariants.
// - Registers: fs->freereg is the first free register. Active locals take
//   the registers below luaY_nvarstack(fs); every statement starts and ends
//   with freereg there (statement() resets it).
// - Scopes: a BlockCnt per block records the locals, labels and pending
//   gotos that were active at its start; leaveblock() drops them, closes
//   upvalues and moves unresolved gotos out to the enclosing block.
// - Locals: dyd->actvar holds the active variables of every open function,
//   innermost last; compile-time constants (<const> with a constant value)
//   take no register.
// - Nesting: enterlevel()/leavelevel() bound the C recursion of expressions
//   and statements (the "C levels" limit).
// - The line-end shorthands keep their state in ls->oneline, changed only
//   through cc_oneline.h.
#include <climits>
#include <cstring>

#include "script/cc_code.h"
#include "script/cc_oneline.h"
#include "script/cc_parse.h"
#include "script/cc_undump.h"

struct BlockCnt {
    BlockCnt* previous;
    int firstlabel;    // first label of this block
    int firstgoto;     // first pending goto of this block
    lu_byte nactvar;   // active locals outside the block
    lu_byte upval;     // some local of the block is an upvalue
    lu_byte isloop;
    lu_byte insidetbc; // inside the scope of a to-be-closed variable
};

namespace {

constexpr int MAXVARS = 200;  // locals per function

inline bool hasmultret(expkind k) { return k == VCALL || k == VVARARG; }

void statement(LexState* ls);
void expr(LexState* ls, expdesc* v);

[[noreturn]] void error_expected(LexState* ls, int token) {
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

[[noreturn]] void errorlimit(FuncState* fs, int limit, const char* what) {
    lua_State* L = fs->ls->L;
    int line = fs->f->linedefined;
    const char* where = (line == 0) ? "main function" : luaO_pushfstring(L, "function at line %d", line);
    const char* msg = luaO_pushfstring(L, "too many %s (limit is %d) in %s", what, limit, where);
    luaX_syntaxerror(fs->ls, msg);
}

void checklimit(FuncState* fs, int v, int l, const char* what) {
    if (v > l) errorlimit(fs, l, what);
}

bool testnext(LexState* ls, int c) {
    if (ls->t.token == c) {
        luaX_next(ls);
        return true;
    }
    return false;
}

void check(LexState* ls, int c) {
    if (ls->t.token != c) error_expected(ls, c);
}

void checknext(LexState* ls, int c) {
    check(ls, c);
    luaX_next(ls);
}

void check_condition(LexState* ls, bool c, const char* msg) {
    if (!c) luaX_syntaxerror(ls, msg);
}

// Raises the "expected" error for what (opened by who at line where).
[[noreturn]] void match_error(LexState* ls, int what, int who, int where) {
    if (where == ls->linenumber) error_expected(ls, what);
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %d)", luaX_token2str(ls, what),
                                          luaX_token2str(ls, who), where));
}

void check_match(LexState* ls, int what, int who, int where) {
    if (!testnext(ls, what)) match_error(ls, what, who, where);
}

TString* str_checkname(LexState* ls) {
    check(ls, TK_NAME);
    TString* ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

void init_exp(expdesc* e, expkind k, int i) {
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.info = i;
}

void codestring(expdesc* e, TString* s) {
    e->f = e->t = NO_JUMP;
    e->k = VKSTR;
    e->u.strval = s;
}

void codename(LexState* ls, expdesc* e) { codestring(e, str_checkname(ls)); }

int registerlocalvar(LexState* ls, FuncState* fs, TString* varname) {
    Proto* f = fs->f;
    int oldsize = f->sizelocvars;
    cc_growvector(ls->L, f->locvars, fs->ndebugvars, f->sizelocvars, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->ndebugvars].varname = varname;
    f->locvars[fs->ndebugvars].startpc = fs->pc;
    luaC_objbarrier(ls->L, f, varname);
    return fs->ndebugvars++;
}

// Declares a new local (not yet active); returns its index in the function.
int new_localvar(LexState* ls, TString* name) {
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Dyndata* dyd = ls->dyd;
    checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
    cc_growvector(L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, USHRT_MAX, "local variables");
    Vardesc* var = &dyd->actvar.arr[dyd->actvar.n++];
    var->kind = VDKREG;
    var->name = name;
    setnilvalue(&var->k);
    return dyd->actvar.n - 1 - fs->firstlocal;
}

int new_localvarliteral(LexState* ls, const char* v) { return new_localvar(ls, luaX_newstring(ls, v, strlen(v))); }

Vardesc* getlocalvardesc(FuncState* fs, int vidx) { return &fs->ls->dyd->actvar.arr[fs->firstlocal + vidx]; }

// Register level (registers in use) of the first nvar locals.
int reglevel(FuncState* fs, int nvar) {
    while (nvar-- > 0) {
        Vardesc* vd = getlocalvardesc(fs, nvar);
        if (vd->kind != RDKCTC) return vd->sidx + 1;
    }
    return 0;
}

LocVar* localdebuginfo(FuncState* fs, int vidx) {
    Vardesc* vd = getlocalvardesc(fs, vidx);
    if (vd->kind == RDKCTC) return nullptr;  // constants have no debug entry
    return &fs->f->locvars[vd->pidx];
}

void init_var(FuncState* fs, expdesc* e, int vidx) {
    e->f = e->t = NO_JUMP;
    e->k = VLOCAL;
    e->u.var.vidx = (unsigned short)vidx;
    e->u.var.sidx = getlocalvardesc(fs, vidx)->sidx;
}

void check_readonly(LexState* ls, expdesc* e) {
    FuncState* fs = ls->fs;
    TString* varname = nullptr;
    switch (e->k) {
        case VCONST:
            varname = ls->dyd->actvar.arr[e->u.info].name;
            break;
        case VLOCAL: {
            Vardesc* vardesc = getlocalvardesc(fs, e->u.var.vidx);
            if (vardesc->kind != VDKREG) varname = vardesc->name;
            break;
        }
        case VUPVAL: {
            Upvaldesc* up = &fs->f->upvalues[e->u.info];
            if (up->kind != VDKREG) varname = up->name;
            break;
        }
        default:
            return;
    }
    if (varname) {
        const char* msg = luaO_pushfstring(ls->L, "attempt to assign to const variable '%s'", getstr(varname));
        luaK_semerror(ls, msg);
    }
}

// Activates the last nvars declared locals.
void adjustlocalvars(LexState* ls, int nvars) {
    FuncState* fs = ls->fs;
    int level = luaY_nvarstack(fs);
    for (int i = 0; i < nvars; i++) {
        int vidx = fs->nactvar++;
        Vardesc* var = getlocalvardesc(fs, vidx);
        var->sidx = (lu_byte)level++;
        var->pidx = (short)registerlocalvar(ls, fs, var->name);
    }
}

void removevars(FuncState* fs, int tolevel) {
    fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
    while (fs->nactvar > tolevel) {
        LocVar* var = localdebuginfo(fs, --fs->nactvar);
        if (var) var->endpc = fs->pc;
    }
}

int searchupvalue(FuncState* fs, TString* name) {
    Upvaldesc* up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++)
        if (up[i].name == name) return i;
    return -1;
}

Upvaldesc* allocupvalue(FuncState* fs) {
    Proto* f = fs->f;
    int oldsize = f->sizeupvalues;
    checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
    cc_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
    return &f->upvalues[fs->nups++];
}

int newupvalue(FuncState* fs, TString* name, expdesc* v) {
    Upvaldesc* up = allocupvalue(fs);
    FuncState* prev = fs->prev;
    if (v->k == VLOCAL) {
        up->instack = 1;
        up->idx = v->u.var.sidx;
        up->kind = getlocalvardesc(prev, v->u.var.vidx)->kind;
    } else {
        up->instack = 0;
        up->idx = (lu_byte)v->u.info;
        up->kind = prev->f->upvalues[v->u.info].kind;
    }
    up->name = name;
    luaC_objbarrier(fs->ls->L, fs->f, name);
    return fs->nups - 1;
}

int searchvar(FuncState* fs, TString* n, expdesc* var) {
    for (int i = (int)fs->nactvar - 1; i >= 0; i--) {
        Vardesc* vd = getlocalvardesc(fs, i);
        if (n == vd->name) {
            if (vd->kind == RDKCTC)
                init_exp(var, VCONST, fs->firstlocal + i);
            else
                init_var(fs, var, i);
            return var->k;
        }
    }
    return -1;
}

// Marks the block where local 'level' was defined as having an upvalue.
void markupval(FuncState* fs, int level) {
    BlockCnt* bl = fs->bl;
    while (bl->nactvar > level) bl = bl->previous;
    bl->upval = 1;
    fs->needclose = 1;
}

void singlevaraux(FuncState* fs, TString* n, expdesc* var, int base) {
    if (fs == nullptr) {
        init_exp(var, VVOID, 0);  // global
        return;
    }
    int v = searchvar(fs, n, var);
    if (v >= 0) {
        if (v == VLOCAL && !base) markupval(fs, var->u.var.vidx);
        return;
    }
    int idx = searchupvalue(fs, n);
    if (idx < 0) {
        singlevaraux(fs->prev, n, var, 0);
        if (var->k == VLOCAL || var->k == VUPVAL)
            idx = newupvalue(fs, n, var);
        else
            return;  // global or constant
    }
    init_exp(var, VUPVAL, idx);
}

// A variable by name: local, upvalue, or _ENV[name].
void namedvar(LexState* ls, TString* varname, expdesc* var) {
    FuncState* fs = ls->fs;
    singlevaraux(fs, varname, var, 1);
    if (var->k == VVOID) {
        expdesc key;
        singlevaraux(fs, ls->envn, var, 1);
        codestring(&key, varname);
        luaK_indexed(fs, var, &key);
    }
}

void singlevar(LexState* ls, expdesc* var) { namedvar(ls, str_checkname(ls), var); }

void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e) {
    FuncState* fs = ls->fs;
    int needed = nvars - nexps;
    if (hasmultret(e->k)) {
        int extra = needed + 1;
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        if (needed > 0) luaK_nil(fs, fs->freereg, needed);
    }
    if (needed > 0)
        luaK_reserveregs(fs, needed);
    else
        fs->freereg = (lu_byte)(fs->freereg + needed);
}

inline void enterlevel(LexState* ls) { luaE_incCstack(ls->L); }
inline void leavelevel(LexState* ls) { ls->L->nCcalls--; }

[[noreturn]] void jumpscopeerror(LexState* ls, Labeldesc* gt) {
    const char* varname = getstr(getlocalvardesc(ls->fs, gt->nactvar)->name);
    const char* msg = luaO_pushfstring(ls->L, "<goto %s> at line %d jumps into the scope of local '%s'",
                                       getstr(gt->name), gt->line, varname);
    luaK_semerror(ls, msg);
}

void solvegoto(LexState* ls, int g, Labeldesc* label) {
    Labellist* gl = &ls->dyd->gt;
    Labeldesc* gt = &gl->arr[g];
    if (gt->nactvar < label->nactvar) jumpscopeerror(ls, gt);
    luaK_patchlist(ls->fs, gt->pc, label->pc);
    for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

Labeldesc* findlabel(LexState* ls, TString* name) {
    Dyndata* dyd = ls->dyd;
    for (int i = ls->fs->firstlabel; i < dyd->label.n; i++) {
        Labeldesc* lb = &dyd->label.arr[i];
        if (lb->name == name) return lb;
    }
    return nullptr;
}

int newlabelentry(LexState* ls, Labellist* l, TString* name, int line, int pc) {
    int n = l->n;
    cc_growvector(ls->L, l->arr, n, l->size, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].close = 0;
    l->arr[n].pc = pc;
    l->n = n + 1;
    return n;
}

int newgotoentry(LexState* ls, TString* name, int line, int pc) { return newlabelentry(ls, &ls->dyd->gt, name, line, pc); }

bool solvegotos(LexState* ls, Labeldesc* lb) {
    Labellist* gl = &ls->dyd->gt;
    int i = ls->fs->bl->firstgoto;
    bool needsclose = false;
    while (i < gl->n) {
        if (gl->arr[i].name == lb->name) {
            needsclose |= gl->arr[i].close != 0;
            solvegoto(ls, i, lb);
        } else {
            i++;
        }
    }
    return needsclose;
}

bool createlabel(LexState* ls, TString* name, int line, bool last) {
    FuncState* fs = ls->fs;
    Labellist* ll = &ls->dyd->label;
    int l = newlabelentry(ls, ll, name, line, luaK_getlabel(fs));
    if (last) ll->arr[l].nactvar = fs->bl->nactvar;  // locals already out of scope
    if (solvegotos(ls, &ll->arr[l])) {
        luaK_codeABC(fs, OP_CLOSE, luaY_nvarstack(fs), 0, 0);
        return true;
    }
    return false;
}

void movegotosout(FuncState* fs, BlockCnt* bl) {
    Labellist* gl = &fs->ls->dyd->gt;
    for (int i = bl->firstgoto; i < gl->n; i++) {
        Labeldesc* gt = &gl->arr[i];
        if (reglevel(fs, gt->nactvar) > reglevel(fs, bl->nactvar)) gt->close |= bl->upval;
        gt->nactvar = bl->nactvar;
    }
}

void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isloop) {
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = fs->ls->dyd->label.n;
    bl->firstgoto = fs->ls->dyd->gt.n;
    bl->upval = 0;
    bl->insidetbc = (fs->bl != nullptr && fs->bl->insidetbc);
    bl->previous = fs->bl;
    fs->bl = bl;
}

[[noreturn]] void undefgoto(LexState* ls, Labeldesc* gt) {
    const char* msg;
    if (gt->name == luaS_newliteral(ls->L, "break"))
        msg = luaO_pushfstring(ls->L, "break outside loop at line %d", gt->line);
    else
        msg = luaO_pushfstring(ls->L, "no visible label '%s' for <goto> at line %d", getstr(gt->name), gt->line);
    luaK_semerror(ls, msg);
}

void leaveblock(FuncState* fs) {
    BlockCnt* bl = fs->bl;
    LexState* ls = fs->ls;
    bool hasclose = false;
    int stklevel = reglevel(fs, bl->nactvar);
    if (bl->isloop) hasclose = createlabel(ls, luaS_newliteral(ls->L, "break"), 0, false);
    if (!hasclose && bl->previous && bl->upval) luaK_codeABC(fs, OP_CLOSE, stklevel, 0, 0);
    fs->bl = bl->previous;
    removevars(fs, bl->nactvar);
    fs->freereg = (lu_byte)stklevel;
    ls->dyd->label.n = bl->firstlabel;
    if (bl->previous)
        movegotosout(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

Proto* addprototype(LexState* ls) {
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        cc_growvector(L, f->p, fs->np, f->sizep, MAXARG_Bx, "functions");
        while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
    }
    Proto* clp = luaF_newproto(L);
    f->p[fs->np++] = clp;
    luaC_objbarrier(L, f, clp);
    return clp;
}

void codeclosure(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs->prev;
    init_exp(v, VRELOC, luaK_codeABx(fs, OP_CLOSURE, 0, (unsigned)(fs->np - 1)));
    luaK_exp2nextreg(fs, v);
}

void open_func(LexState* ls, FuncState* fs, BlockCnt* bl) {
    Proto* f = fs->f;
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->previousline = f->linedefined;
    fs->iwthabs = 0;
    fs->lasttarget = 0;
    fs->freereg = 0;
    fs->nk = 0;
    fs->nabslineinfo = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->ndebugvars = 0;
    fs->nactvar = 0;
    fs->needclose = 0;
    fs->firstlocal = ls->dyd->actvar.n;
    fs->firstlabel = ls->dyd->label.n;
    fs->bl = nullptr;
    f->source = ls->source;
    luaC_objbarrier(ls->L, f, f->source);
    f->maxstacksize = 2;  // registers 0 and 1 are always valid
    enterblock(fs, bl, 0);
}

void close_func(LexState* ls) {
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    luaK_ret(fs, luaY_nvarstack(fs), 0);  // final return
    leaveblock(fs);
    luaK_finish(fs);
    cc_shrinkvector(L, f->code, f->sizecode, fs->pc);
    cc_shrinkvector(L, f->lineinfo, f->sizelineinfo, fs->pc);
    cc_shrinkvector(L, f->abslineinfo, f->sizeabslineinfo, fs->nabslineinfo);
    cc_shrinkvector(L, f->k, f->sizek, fs->nk);
    cc_shrinkvector(L, f->p, f->sizep, fs->np);
    cc_shrinkvector(L, f->locvars, f->sizelocvars, fs->ndebugvars);
    cc_shrinkvector(L, f->upvalues, f->sizeupvalues, fs->nups);
    ls->fs = fs->prev;
    luaC_checkGC(L);
}

// Tokens that end a block.
bool block_follow(LexState* ls, bool withuntil) {
    switch (ls->t.token) {
        case TK_ELSE:
        case TK_ELSEIF:
        case TK_END:
        case TK_EOS:
        case TK_EOL:
            return true;
        case TK_UNTIL:
            return withuntil;
        default:
            return false;
    }
}

// statlist -> { stat [';'] }   (up to a block end: else elseif end until <eof> <eol>)
void statlist(LexState* ls) {
    while (!block_follow(ls, true)) {
        if (ls->t.token == TK_RETURN) {
            statement(ls);
            return;  // return must be the last statement
        }
        statement(ls);
    }
}

// fieldsel -> ['.' | ':'] NAME
void fieldsel(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs;
    expdesc key;
    luaK_exp2anyregup(fs, v);
    luaX_next(ls);  // '.' or ':'
    codename(ls, &key);
    luaK_indexed(fs, v, &key);
}

// index -> '[' expr ']'
void yindex(LexState* ls, expdesc* v) {
    luaX_next(ls);  // '['
    expr(ls, v);
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

struct ConsControl {
    expdesc v;    // last list item read
    expdesc* t;   // table
    int nh;       // record elements
    int na;       // array elements already stored
    int tostore;  // array elements pending
};

// recfield -> (NAME | '[' expr ']') '=' expr
void recfield(LexState* ls, ConsControl* cc) {
    FuncState* fs = ls->fs;
    int reg = ls->fs->freereg;
    expdesc tab, key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, INT_MAX, "items in a constructor");
        codename(ls, &key);
    } else {
        yindex(ls, &key);
    }
    cc->nh++;
    checknext(ls, '=');
    tab = *cc->t;
    luaK_indexed(fs, &tab, &key);
    expr(ls, &val);
    luaK_storevar(fs, &tab, &val);
    fs->freereg = (lu_byte)reg;
}

// Puts the pending list item in its register; flushes a full batch with SETLIST.
void closelistfield(FuncState* fs, ConsControl* cc) {
    if (cc->v.k == VVOID) return;
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->na += cc->tostore;
        cc->tostore = 0;
    }
}

// Flushes the last list items; a call or vararg last keeps all its results.
void lastlistfield(FuncState* fs, ConsControl* cc) {
    if (cc->tostore == 0) return;
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        cc->na--;  // the open item is not counted
    } else {
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
    cc->na += cc->tostore;
}

// listfield -> expr
void listfield(LexState* ls, ConsControl* cc) {
    expr(ls, &cc->v);
    cc->tostore++;
}

// field -> listfield | recfield
void field(LexState* ls, ConsControl* cc) {
    switch (ls->t.token) {
        case TK_NAME:
            if (luaX_lookahead(ls) != '=')
                listfield(ls, cc);
            else
                recfield(ls, cc);
            break;
        case '[':
            recfield(ls, cc);
            break;
        default:
            listfield(ls, cc);
            break;
    }
}

// constructor -> '{' [ field { sep field } [sep] ] '}'   sep -> ',' | ';'
void constructor(LexState* ls, expdesc* t) {
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    luaK_code(fs, 0);  // room for the extra argument
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, VNONRELOC, fs->freereg);
    luaK_reserveregs(fs, 1);
    init_exp(&cc.v, VVOID, 0);
    checknext(ls, '{');
    do {
        if (ls->t.token == '}') break;
        closelistfield(fs, &cc);
        field(ls, &cc);
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    luaK_settablesize(fs, pc, t->u.info, cc.na, cc.nh);
}

// Marks the function vararg and emits VARARGPREP for its fixed parameters.
void setvararg(FuncState* fs, int nparams) {
    fs->f->is_vararg = 1;
    luaK_codeABC(fs, OP_VARARGPREP, nparams, 0, 0);
}

// parlist -> [ {NAME ','} (NAME | '...') ]
void parlist(LexState* ls) {
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int nparams = 0;
    bool isvararg = false;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
                case TK_NAME:
                    new_localvar(ls, str_checkname(ls));
                    nparams++;
                    break;
                case TK_DOTS:
                    luaX_next(ls);
                    isvararg = true;
                    break;
                default:
                    luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!isvararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    f->numparams = fs->nactvar;
    if (isvararg) setvararg(fs, f->numparams);
    luaK_reserveregs(fs, fs->nactvar);
}

// body -> '(' parlist ')' block END   (a method gets 'self' first)
void body(LexState* ls, expdesc* e, bool ismethod, int line) {
    FuncState new_fs;
    BlockCnt bl;
    new_fs.f = addprototype(ls);
    new_fs.f->linedefined = line;
    open_func(ls, &new_fs, &bl);
    if (ismethod) {
        new_localvarliteral(ls, "self");
        adjustlocalvars(ls, 1);
    }
    checknext(ls, '(');
    parlist(ls);
    checknext(ls, ')');
    statlist(ls);
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    codeclosure(ls, e);
    close_func(ls);
}

// explist -> expr { ',' expr }; returns the number of expressions
int explist(LexState* ls, expdesc* v) {
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

// Emits the call of the function in register base with the arguments in
// args (already parsed); one result.
// Emits the CALL of f with the arguments from base on; one result for now.
void finishcall(FuncState* fs, expdesc* f, expdesc* args, int base, int line) {
    int nparams;
    if (hasmultret(args->k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args->k != VVOID) luaK_exp2nextreg(fs, args);
        nparams = fs->freereg - (base + 1);
    }
    init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    luaK_fixline(fs, line);
    fs->freereg = (lu_byte)(base + 1);  // the call leaves one result
}

// funcargs -> '(' [ explist ] ')' | constructor | STRING
void funcargs(LexState* ls, expdesc* f, int line) {
    FuncState* fs = ls->fs;
    expdesc args;
    switch (ls->t.token) {
        case '(':
            luaX_next(ls);
            if (ls->t.token == ')') {
                args.k = VVOID;
            } else {
                explist(ls, &args);
                if (hasmultret(args.k)) luaK_setmultret(fs, &args);
            }
            check_match(ls, ')', '(', line);
            break;
        case '{':
            constructor(ls, &args);
            break;
        case TK_STRING:
            codestring(&args, ls->t.seminfo.ts);
            luaX_next(ls);
            break;
        default:
            luaX_syntaxerror(ls, "function arguments expected");
    }
    finishcall(fs, f, &args, f->u.info, line);
}

// primaryexp -> NAME | '(' expr ')'
void primaryexp(LexState* ls, expdesc* v) {
    switch (ls->t.token) {
        case '(': {
            int line = ls->linenumber;
            luaX_next(ls);
            expr(ls, v);
            check_match(ls, ')', '(', line);
            luaK_dischargevars(ls->fs, v);
            return;
        }
        case TK_NAME:
            singlevar(ls, v);
            return;
        default:
            luaX_syntaxerror(ls, "unexpected symbol");
    }
}

// suffixedexp -> primaryexp { '.' NAME | '[' exp ']' | ':' NAME funcargs | funcargs }
void suffixedexp(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    primaryexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
            case '.':
                fieldsel(ls, v);
                break;
            case '[': {
                expdesc key;
                luaK_exp2anyregup(fs, v);
                yindex(ls, &key);
                luaK_indexed(fs, v, &key);
                break;
            }
            case ':': {
                expdesc key;
                luaX_next(ls);
                codename(ls, &key);
                luaK_self(fs, v, &key);
                funcargs(ls, v, line);
                break;
            }
            case '(':
            case TK_STRING:
            case '{':
                luaK_exp2nextreg(fs, v);
                funcargs(ls, v, line);
                break;
            default:
                return;
        }
    }
}

// '?' [explist] (<eol> | <eof>): print(explist), one result.
void shortprint(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    luaX_next(ls);  // '?'
    namedvar(ls, luaS_newliteral(ls->L, "print"), v);
    luaK_exp2nextreg(fs, v);
    int base = v->u.info;
    expdesc args;
    if (ls->t.token == TK_EOL || ls->t.token == TK_EOS) {
        args.k = VVOID;
    } else {
        explist(ls, &args);
        if (hasmultret(args.k)) luaK_setmultret(fs, &args);
    }
    if (!oneline_close_print(ls)) match_error(ls, TK_EOL, '?', line);  // shown as '?'
    finishcall(fs, v, &args, base, line);
    init_exp(v, VNONRELOC, base);
}

// simpleexp -> FLT | INT | STRING | NIL | TRUE | FALSE | ... | constructor
//              | FUNCTION body | '?' shortprint | suffixedexp
void simpleexp(LexState* ls, expdesc* v) {
    switch (ls->t.token) {
        case TK_FLT:
            init_exp(v, VKFLT, 0);
            v->u.nval = ls->t.seminfo.r;
            break;
        case TK_INT:
            init_exp(v, VKINT, 0);
            v->u.ival = ls->t.seminfo.i;
            break;
        case TK_STRING:
            codestring(v, ls->t.seminfo.ts);
            break;
        case TK_NIL:
            init_exp(v, VNIL, 0);
            break;
        case TK_TRUE:
            init_exp(v, VTRUE, 0);
            break;
        case TK_FALSE:
            init_exp(v, VFALSE, 0);
            break;
        case TK_DOTS: {
            FuncState* fs = ls->fs;
            check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
            init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 0, 1));
            break;
        }
        case '{':
            constructor(ls, v);
            return;
        case TK_FUNCTION:
            luaX_next(ls);
            body(ls, v, false, ls->linenumber);
            return;
        case TK_QPRINT:
            shortprint(ls, v);
            return;
        default:
            suffixedexp(ls, v);
            return;
    }
    luaX_next(ls);
}

// Unary operators, with the dialect's memory reads: @ (byte), % (16 bits),
// $ (32 bits), * (64 bits).
UnOpr getunopr(int op) {
    switch (op) {
        case TK_NOT: return OPR_NOT;
        case '-': return OPR_MINUS;
        case '~': return OPR_BNOT;
        case '#': return OPR_LEN;
        case '@': return OPR_PEEK;
        case '%': return OPR_PEEK2;
        case '$': return OPR_PEEK4;
        case '*': return OPR_PEEK8;
        default: return OPR_NOUNOPR;
    }
}

// Binary operators, with the dialect's '\' (floor division) and '!='.
BinOpr getbinopr(int op) {
    switch (op) {
        case '+': return OPR_ADD;
        case '-': return OPR_SUB;
        case '*': return OPR_MUL;
        case '%': return OPR_MOD;
        case '^': return OPR_POW;
        case '/': return OPR_DIV;
        case TK_IDIV:
        case '\\': return OPR_IDIV;
        case '&': return OPR_BAND;
        case '|': return OPR_BOR;
        case '~': return OPR_BXOR;
        case TK_SHL: return OPR_SHL;
        case TK_SHR: return OPR_SHR;
        case TK_CONCAT: return OPR_CONCAT;
        case TK_NE:
        case TK_NOTEQ: return OPR_NE;
        case TK_EQ: return OPR_EQ;
        case '<': return OPR_LT;
        case TK_LE: return OPR_LE;
        case '>': return OPR_GT;
        case TK_GE: return OPR_GE;
        case TK_AND: return OPR_AND;
        case TK_OR: return OPR_OR;
        default: return OPR_NOBINOPR;
    }
}

// Binary operator of a compound-assignment token, or OPR_NOBINOPR.
BinOpr getcompoundopr(int token) {
    switch (token) {
        case TK_ADDEQ: return OPR_ADD;
        case TK_SUBEQ: return OPR_SUB;
        case TK_MULEQ: return OPR_MUL;
        case TK_DIVEQ: return OPR_DIV;
        case TK_MODEQ: return OPR_MOD;
        case TK_POWEQ: return OPR_POW;
        case TK_IDIVEQ: return OPR_IDIV;
        case TK_BANDEQ: return OPR_BAND;
        case TK_BOREQ: return OPR_BOR;
        case TK_BXOREQ: return OPR_BXOR;
        case TK_SHLEQ: return OPR_SHL;
        case TK_SHREQ: return OPR_SHR;
        case TK_CONCATEQ: return OPR_CONCAT;
        default: return OPR_NOBINOPR;
    }
}

const struct {
    lu_byte left;
    lu_byte right;
} priority[] = {
    {10, 10}, {10, 10},          // + -
    {11, 11}, {11, 11},          // * %
    {14, 13},                    // ^ (right associative)
    {11, 11}, {11, 11},          // / //
    {6, 6},   {4, 4},   {5, 5},  // & | ~
    {7, 7},   {7, 7},            // << >>
    {9, 8},                      // .. (right associative)
    {3, 3},   {3, 3},   {3, 3},  // == < <=
    {3, 3},   {3, 3},   {3, 3},  // ~= > >=
    {2, 2},   {1, 1}             // and or
};

constexpr int UNARY_PRIORITY = 12;

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }
// where binop is any binary operator with priority higher than limit;
// returns the first operator not taken.
BinOpr subexpr(LexState* ls, expdesc* v, int limit) {
    enterlevel(ls);
    UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        int line = ls->linenumber;
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v, line);
    } else {
        simpleexp(ls, v);
    }
    BinOpr op = getbinopr(ls->t.token);
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        int line = ls->linenumber;
        luaX_next(ls);
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

void expr(LexState* ls, expdesc* v) { subexpr(ls, v, 0); }

// block -> statlist   (in a scope of its own)
void block(LexState* ls) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 0);
    statlist(ls);
    leaveblock(fs);
}

struct LHS_assign {
    LHS_assign* prev;
    expdesc v;
};

// In a multiple assignment, a table or key that is a local (or upvalue)
// assigned in the same statement must be read from a copy.
void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v) {
    FuncState* fs = ls->fs;
    int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (vkisindexed(lh->v.k)) {
            if (lh->v.k == VINDEXUP) {
                if (v->k == VUPVAL && lh->v.u.ind.t == v->u.info) {
                    conflict = true;
                    lh->v.k = VINDEXSTR;
                    lh->v.u.ind.t = (lu_byte)extra;
                }
            } else {
                if (v->k == VLOCAL && lh->v.u.ind.t == v->u.var.sidx) {
                    conflict = true;
                    lh->v.u.ind.t = (lu_byte)extra;
                }
                if (lh->v.k == VINDEXED && v->k == VLOCAL && lh->v.u.ind.idx == v->u.var.sidx) {
                    conflict = true;
                    lh->v.u.ind.idx = (short)extra;
                }
            }
        }
    }
    if (conflict) {
        if (v->k == VLOCAL)
            luaK_codeABC(fs, OP_MOVE, extra, v->u.var.sidx, 0);
        else
            luaK_codeABC(fs, OP_GETUPVAL, extra, v->u.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

// restassign -> ',' suffixedexp restassign | '=' explist
void restassign(LexState* ls, LHS_assign* lh, int nvars) {
    expdesc e;
    check_condition(ls, vkisvar(lh->v.k), "syntax error");
    check_readonly(ls, &lh->v);
    if (testnext(ls, ',')) {
        LHS_assign nv;
        nv.prev = lh;
        suffixedexp(ls, &nv.v);
        if (!vkisindexed(nv.v.k)) check_conflict(ls, lh, &nv.v);
        enterlevel(ls);
        restassign(ls, &nv, nvars + 1);
        leavelevel(ls);
    } else {
        checknext(ls, '=');
        int nexps = explist(ls, &e);
        if (nexps != nvars) {
            adjust_assign(ls, nvars, nexps, &e);
        } else {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    init_exp(&e, VNONRELOC, ls->fs->freereg - 1);
    luaK_storevar(ls->fs, &lh->v, &e);
}

// target op= expr: the target's table and key are evaluated once and kept
// in hidden locals for the rest of the block.
void compoundassign(LexState* ls, expdesc* v, BinOpr op) {
    FuncState* fs = ls->fs;
    check_condition(ls, vkisvar(v->k), "syntax error");
    check_readonly(ls, v);
    expdesc e = *v;
    int n = fs->freereg - luaY_nvarstack(fs);
    for (int i = 0; i < n; i++) new_localvarliteral(ls, "(for compound)");
    adjustlocalvars(ls, n);
    luaX_next(ls);  // the compound token
    int line = ls->linenumber;
    luaK_infix(fs, op, &e);
    expdesc e2;
    expr(ls, &e2);
    luaK_posfix(fs, op, &e, &e2, line);
    luaK_storevar(fs, v, &e);
}

// cond -> exp; returns the jump list taken when it is false
int cond(LexState* ls) {
    expdesc v;
    expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;  // all falses are equal here
    luaK_goiftrue(ls->fs, &v);
    return v.f;
}

// gotostat -> GOTO NAME
void gotostat(LexState* ls) {
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    TString* name = str_checkname(ls);
    Labeldesc* lb = findlabel(ls, name);
    if (lb == nullptr) {
        newgotoentry(ls, name, line, luaK_jump(fs));  // forward jump
    } else {
        int lblevel = reglevel(fs, lb->nactvar);
        if (luaY_nvarstack(fs) > lblevel) luaK_codeABC(fs, OP_CLOSE, lblevel, 0, 0);
        luaK_patchlist(fs, luaK_jump(fs), lb->pc);
    }
}

// breakstat -> BREAK   (a goto to the label "break")
void breakstat(LexState* ls) {
    int line = ls->linenumber;
    luaX_next(ls);
    newgotoentry(ls, luaS_newliteral(ls->L, "break"), line, luaK_jump(ls->fs));
}

// A label name must be new in its function body as far as it is visible.
void checkrepeated(LexState* ls, TString* name) {
    Labeldesc* lb = findlabel(ls, name);
    if (lb != nullptr) {
        const char* msg = luaO_pushfstring(ls->L, "label '%s' already defined on line %d", getstr(name), lb->line);
        luaK_semerror(ls, msg);
    }
}

// label -> '::' NAME '::'
void labelstat(LexState* ls, TString* name, int line) {
    checknext(ls, TK_DBCOLON);
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
    checkrepeated(ls, name);
    createlabel(ls, name, line, block_follow(ls, false));
}

// End of a one-line if/while (cc_oneline.h, rules 3 and 5).
void close_oneline(LexState* ls, int who, int line) {
    if (!oneline_close(ls)) match_error(ls, TK_EOL, who, line);
}

// whilestat -> WHILE cond DO block END
//            | WHILE '(' cond ')' block <eol>   (one-line form, cc_oneline.h)
void whilestat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);  // 'while'
    int whileinit = luaK_getlabel(fs);
    oneline_watch_condition(ls);
    int condexit = cond(ls);
    enterblock(fs, &bl, 1);
    if (oneline_open(ls, TK_DO, line)) {
        block(ls);
        luaK_jumpto(fs, whileinit);
        close_oneline(ls, TK_WHILE, line);
    } else {
        checknext(ls, TK_DO);
        block(ls);
        luaK_jumpto(fs, whileinit);
        check_match(ls, TK_END, TK_WHILE, line);
    }
    leaveblock(fs);
    luaK_patchtohere(fs, condexit);
}

// repeatstat -> REPEAT block UNTIL cond   (cond sees the block's locals)
void repeatstat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    int repeat_init = luaK_getlabel(fs);
    BlockCnt bl1, bl2;
    enterblock(fs, &bl1, 1);  // loop block
    enterblock(fs, &bl2, 0);  // scope block
    luaX_next(ls);
    statlist(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = cond(ls);  // inside the scope block
    leaveblock(fs);
    if (bl2.upval) {  // the repetition must close upvalues
        int exit = luaK_jump(fs);
        luaK_patchtohere(fs, condexit);
        luaK_codeABC(fs, OP_CLOSE, reglevel(fs, bl2.nactvar), 0, 0);
        condexit = luaK_jump(fs);
        luaK_patchtohere(fs, exit);
    }
    luaK_patchlist(fs, condexit, repeat_init);
    leaveblock(fs);
}

// exp1 -> expr, into the next register
void exp1(LexState* ls) {
    expdesc e;
    expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
}

// Points the FORPREP/FORLOOP-style jump at pc to dest (back: a backward jump).
void fixforjump(FuncState* fs, int pc, int dest, bool back) {
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (back) offset = -offset;
    if (offset > MAXARG_Bx) luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_Bx(*jmp, offset);
}

// forbody -> DO block
void forbody(LexState* ls, int base, int line, int nvars, int isgen) {
    static const OpCode forprep[2] = {OP_FORPREP, OP_TFORPREP};
    static const OpCode forloop[2] = {OP_FORLOOP, OP_TFORLOOP};
    BlockCnt bl;
    FuncState* fs = ls->fs;
    checknext(ls, TK_DO);
    int prep = luaK_codeABx(fs, forprep[isgen], base, 0);
    enterblock(fs, &bl, 0);
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    fixforjump(fs, prep, luaK_getlabel(fs), false);
    if (isgen) {
        luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
        luaK_fixline(fs, line);
    }
    int endfor = luaK_codeABx(fs, forloop[isgen], base, 0);
    fixforjump(fs, endfor, prep + 1, true);
    luaK_fixline(fs, line);
}

// fornum -> NAME = exp1 ',' exp1 [',' exp1] forbody
void fornum(LexState* ls, TString* varname, int line) {
    FuncState* fs = ls->fs;
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, varname);
    checknext(ls, '=');
    exp1(ls);  // initial value
    checknext(ls, ',');
    exp1(ls);  // limit
    if (testnext(ls, ',')) {
        exp1(ls);  // step
    } else {
        luaK_int(fs, fs->freereg, 1);
        luaK_reserveregs(fs, 1);
    }
    adjustlocalvars(ls, 3);
    forbody(ls, base, line, 1, 0);
}

// forlist -> NAME {',' NAME} IN explist forbody
void forlist(LexState* ls, TString* indexname) {
    FuncState* fs = ls->fs;
    expdesc e;
    int nvars = 5;  // generator, state, control, closing value, first name
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, indexname);
    while (testnext(ls, ',')) {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    }
    checknext(ls, TK_IN);
    int line = ls->linenumber;
    adjust_assign(ls, 4, explist(ls, &e), &e);
    adjustlocalvars(ls, 4);
    markupval(fs, fs->nactvar);  // the closing value must be closed
    luaK_checkstack(fs, 3);      // room to call the generator
    forbody(ls, base, line, nvars - 4, 1);
}

// forstat -> FOR (fornum | forlist) END
void forstat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 1);
    luaX_next(ls);  // 'for'
    TString* varname = str_checkname(ls);
    switch (ls->t.token) {
        case '=':
            fornum(ls, varname, line);
            break;
        case ',':
        case TK_IN:
            forlist(ls, varname);
            break;
        default:
            luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

// [IF | ELSEIF] cond (THEN | one-line form) block. Returns whether the
// one-line form was chosen (only for 'if', on the line of the 'if').
bool test_then_block(LexState* ls, int* escapelist, bool isif, int line) {
    BlockCnt bl;
    FuncState* fs = ls->fs;
    expdesc v;
    int jf;
    bool oneline = false;
    luaX_next(ls);  // 'if' or 'elseif'
    oneline_watch_condition(ls);
    expr(ls, &v);
    if (isif && oneline_open(ls, TK_THEN, line)) {
        oneline = true;
    } else {
        checknext(ls, TK_THEN);
    }
    if (ls->t.token == TK_BREAK) {  // 'if x then break'
        int bline = ls->linenumber;
        luaK_goiffalse(ls->fs, &v);
        luaX_next(ls);
        enterblock(fs, &bl, 0);
        newgotoentry(ls, luaS_newliteral(ls->L, "break"), bline, v.t);
        while (testnext(ls, ';')) {
        }
        if (block_follow(ls, false)) {
            leaveblock(fs);
            return oneline;
        }
        jf = luaK_jump(fs);
    } else {
        luaK_goiftrue(ls->fs, &v);
        enterblock(fs, &bl, 0);
        jf = v.f;
    }
    statlist(ls);
    leaveblock(fs);
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, jf);
    return oneline;
}

// ifstat -> IF cond THEN block {ELSEIF cond THEN block} [ELSE block] END
//         | IF '(' cond ')' block {ELSEIF cond THEN block} [ELSE block] <eol>
//           (one-line form, cc_oneline.h)
void ifstat(LexState* ls, int line) {
    int escapelist = NO_JUMP;
    bool oneline = test_then_block(ls, &escapelist, true, line);
    while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist, false, line);
    if (testnext(ls, TK_ELSE)) block(ls);
    if (oneline)
        close_oneline(ls, TK_IF, line);
    else
        check_match(ls, TK_END, TK_IF, line);
    luaK_patchtohere(ls->fs, escapelist);
}

// localfunc -> LOCAL FUNCTION NAME body
void localfunc(LexState* ls) {
    expdesc b;
    FuncState* fs = ls->fs;
    int fvar = fs->nactvar;
    new_localvar(ls, str_checkname(ls));
    adjustlocalvars(ls, 1);
    body(ls, &b, false, ls->linenumber);
    localdebuginfo(fs, fvar)->startpc = fs->pc;  // visible only after the closure
}

// attrib -> ['<' ('const' | 'close') '>']
int getlocalattribute(LexState* ls) {
    if (testnext(ls, '<')) {
        const char* attr = getstr(str_checkname(ls));
        checknext(ls, '>');
        if (strcmp(attr, "const") == 0) return RDKCONST;
        if (strcmp(attr, "close") == 0) return RDKTOCLOSE;
        luaK_semerror(ls, luaO_pushfstring(ls->L, "unknown attribute '%s'", attr));
    }
    return VDKREG;
}

// Marks the block and emits TBC when a to-be-closed local was declared.
void checktoclose(LexState* ls, int level) {
    if (level != -1) {
        FuncState* fs = ls->fs;
        markupval(fs, level + 1);
        fs->bl->insidetbc = 1;
        luaK_codeABC(fs, OP_TBC, reglevel(fs, level), 0, 0);
    }
}

// localstat -> LOCAL NAME attrib { ',' NAME attrib } ['=' explist]
void localstat(LexState* ls) {
    FuncState* fs = ls->fs;
    int toclose = -1;
    int vidx, kind;
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        vidx = new_localvar(ls, str_checkname(ls));
        kind = getlocalattribute(ls);
        getlocalvardesc(fs, vidx)->kind = (lu_byte)kind;
        if (kind == RDKTOCLOSE) {
            if (toclose != -1) luaK_semerror(ls, "multiple to-be-closed variables in local list");
            toclose = fs->nactvar + nvars;
        }
        nvars++;
    } while (testnext(ls, ','));
    if (testnext(ls, '=')) {
        nexps = explist(ls, &e);
    } else {
        e.k = VVOID;
        nexps = 0;
    }
    Vardesc* var = getlocalvardesc(fs, vidx);
    if (nvars == nexps && var->kind == RDKCONST && luaK_exp2const(fs, &e, &var->k)) {
        var->kind = RDKCTC;  // compile-time constant
        adjustlocalvars(ls, nvars - 1);
        fs->nactvar++;
    } else {
        adjust_assign(ls, nvars, nexps, &e);
        adjustlocalvars(ls, nvars);
    }
    checktoclose(ls, toclose);
}

// funcname -> NAME {fieldsel} [':' NAME]; returns whether it names a method
bool funcname(LexState* ls, expdesc* v) {
    bool ismethod = false;
    singlevar(ls, v);
    while (ls->t.token == '.') fieldsel(ls, v);
    if (ls->t.token == ':') {
        ismethod = true;
        fieldsel(ls, v);
    }
    return ismethod;
}

// funcstat -> FUNCTION funcname body
void funcstat(LexState* ls, int line) {
    expdesc v, b;
    luaX_next(ls);  // 'function'
    bool ismethod = funcname(ls, &v);
    body(ls, &b, ismethod, line);
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line);  // the definition happens on its first line
}

// exprstat -> func | assignment | compound
//   assignment -> suffixedexp restassign
//   compound -> suffixedexp cop expr   (cop: += -= *= /= %= ^= \= &= |= ^^= <<= >>= ..=)
void exprstat(LexState* ls) {
    FuncState* fs = ls->fs;
    LHS_assign v;
    suffixedexp(ls, &v.v);
    BinOpr cop = getcompoundopr(ls->t.token);
    if (ls->t.token == '=' || ls->t.token == ',') {
        v.prev = nullptr;
        restassign(ls, &v, 1);
    } else if (cop != OPR_NOBINOPR) {
        compoundassign(ls, &v.v, cop);
    } else {
        check_condition(ls, v.v.k == VCALL, "syntax error");
        Instruction* inst = &getinstruction(fs, &v.v);
        SETARG_C(*inst, 1);  // no results
    }
}

// retstat -> RETURN [explist] [';']   (a lone call in tail position: TAILCALL)
void retstat(LexState* ls) {
    FuncState* fs = ls->fs;
    expdesc e;
    int nret;
    int first = luaY_nvarstack(fs);
    if (block_follow(ls, true) || ls->t.token == ';') {
        nret = 0;
    } else {
        nret = explist(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            if (e.k == VCALL && nret == 1 && !fs->bl->insidetbc) SET_OPCODE(getinstruction(fs, &e), OP_TAILCALL);
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            first = luaK_exp2anyreg(fs, &e);
        } else {
            luaK_exp2nextreg(fs, &e);
            first = luaY_nvarstack(fs);
        }
    }
    luaK_ret(fs, first, nret);
    testnext(ls, ';');
}

// stat -> ';' | ifstat | whilestat | DO block END | forstat | repeatstat
//       | funcstat | localstat | localfunc | label | retstat | breakstat
//       | gotostat | '?' shortprint | exprstat
void statement(LexState* ls) {
    int line = ls->linenumber;
    enterlevel(ls);
    switch (ls->t.token) {
        case ';':
            luaX_next(ls);
            break;
        case TK_IF:
            ifstat(ls, line);
            break;
        case TK_WHILE:
            whilestat(ls, line);
            break;
        case TK_DO:
            luaX_next(ls);
            block(ls);
            check_match(ls, TK_END, TK_DO, line);
            break;
        case TK_FOR:
            forstat(ls, line);
            break;
        case TK_REPEAT:
            repeatstat(ls, line);
            break;
        case TK_FUNCTION:
            funcstat(ls, line);
            break;
        case TK_LOCAL:
            luaX_next(ls);
            if (testnext(ls, TK_FUNCTION))
                localfunc(ls);
            else
                localstat(ls);
            break;
        case TK_DBCOLON:
            luaX_next(ls);
            labelstat(ls, str_checkname(ls), line);
            break;
        case TK_RETURN:
            luaX_next(ls);
            retstat(ls);
            break;
        case TK_BREAK:
            breakstat(ls);
            break;
        case TK_GOTO:
            luaX_next(ls);
            gotostat(ls);
            break;
        case TK_QPRINT: {
            expdesc v;
            shortprint(ls, &v);
            break;
        }
        default:
            exprstat(ls);
            break;
    }
    ls->fs->freereg = (lu_byte)luaY_nvarstack(ls->fs);
    leavelevel(ls);
}

// chunk -> statlist <eof>: a vararg function whose one upvalue is _ENV.
void mainfunc(LexState* ls, FuncState* fs) {
    BlockCnt bl;
    open_func(ls, fs, &bl);
    setvararg(fs, 0);  // the main function is always vararg
    Upvaldesc* env = allocupvalue(fs);
    env->instack = 1;
    env->idx = 0;
    env->kind = VDKREG;
    env->name = ls->envn;
    luaC_objbarrier(ls->L, fs->f, env->name);
    luaX_next(ls);
    statlist(ls);
    check(ls, TK_EOS);
    close_func(ls);
}

// Compiles a source chunk into a closure left on the stack top.
LClosure* parse_chunk(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar) {
    LexState lexstate;
    FuncState funcstate;
    LClosure* cl = luaF_newLclosure(L, 1);
    setclLvalue2s(L, L->top, cl);  // anchor it
    luaD_inctop(L);
    lexstate.h = luaH_new(L);
    sethvalue2s(L, L->top, lexstate.h);
    luaD_inctop(L);
    funcstate.f = cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    funcstate.f->source = luaS_new(L, name);
    luaC_objbarrier(L, funcstate.f, funcstate.f->source);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
    mainfunc(&lexstate, &funcstate);
    L->top--;  // the scanner table
    return cl;
}

}  // namespace

int luaY_nvarstack(FuncState* fs) { return reglevel(fs, fs->nactvar); }

LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar) {
    return parse_chunk(L, z, buff, dyd, name, firstchar);
}

// ---- entry ----

void cc_checkmode(lua_State* L, const char* mode, const char* kind) {
    if (mode && strchr(mode, kind[0]) == nullptr) {
        luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", kind, mode);
        luaD_throw(L, LUA_ERRSYNTAX);
    }
}

void cc_load_init(cc_load_state* s, ZIO* z, const char* name, const char* mode) {
    s->z = z;
    s->name = name;
    s->mode = mode;
    s->buff.buffer = nullptr;
    s->buff.n = 0;
    s->buff.buffsize = 0;
    s->dyd.actvar.arr = nullptr;
    s->dyd.actvar.n = 0;
    s->dyd.actvar.size = 0;
    s->dyd.gt.arr = nullptr;
    s->dyd.gt.n = 0;
    s->dyd.gt.size = 0;
    s->dyd.label.arr = nullptr;
    s->dyd.label.n = 0;
    s->dyd.label.size = 0;
}

void cc_load_run(lua_State* L, cc_load_state* s) {
    LClosure* cl;
    int c = zgetc(s->z);
    if (c == LUA_SIGNATURE[0]) {
        cc_checkmode(L, s->mode, "binary");
        cl = luaU_undump(L, s->z, s->name);
    } else {
        cc_checkmode(L, s->mode, "text");
        cl = luaY_parser(L, s->z, &s->buff, &s->dyd, s->name, c);
    }
    luaF_initupvals(L, cl);
}

void cc_load_free(lua_State* L, cc_load_state* s) {
    if (s->buff.buffer) luaM_free_(L, s->buff.buffer, s->buff.buffsize);
    if (s->dyd.actvar.arr) luaM_free_(L, s->dyd.actvar.arr, (size_t)s->dyd.actvar.size * sizeof(Vardesc));
    if (s->dyd.gt.arr) luaM_free_(L, s->dyd.gt.arr, (size_t)s->dyd.gt.size * sizeof(Labeldesc));
    if (s->dyd.label.arr) luaM_free_(L, s->dyd.label.arr, (size_t)s->dyd.label.size * sizeof(Labeldesc));
    cc_load_init(s, s->z, s->name, s->mode);
}
