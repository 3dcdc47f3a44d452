// Readable listing of compiled functions.
#include <cinttypes>
#include <cstdarg>

#include "script/cc_undump.h"

namespace {

// Event names in the order of the event codes that OP_MMBIN, OP_MMBINI and OP_MMBINK carry in C;
// event_name maps any code outside this list to "?".
const char* const k_events[] = {
    "__index", "__newindex", "__gc", "__mode", "__len", "__eq", "__add", "__sub", "__mul",
    "__mod", "__pow", "__div", "__idiv", "__band", "__bor", "__bxor", "__shl", "__shr",
    "__unm", "__bnot", "__lt", "__le", "__concat", "__call", "__close"};

// Appends formatted text to out. The fixed buffer cuts each call's output at 255 characters.
void add(std::string& out, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
}

const char* event_name(int e) { return (e >= 0 && e < (int)(sizeof k_events / sizeof k_events[0])) ? k_events[e] : "?"; }

// Writes the string in double quotes with C-style escapes; any other byte outside 0x20-0x7E prints
// as a backslash and three decimal digits, so byte 200 prints as "\200". The length comes from the
// string itself, so embedded zero bytes are printed too.
void add_string(std::string& out, const TString* ts) {
    const char* s = getstr(ts);
    size_t n = tsslen(ts);
    out += '"';
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c >= 0x20 && c < 0x7f)
                    out += (char)c;
                else
                    add(out, "\\%03d", c);
        }
    }
    out += '"';
}

// An index outside the constant table prints "?" instead of reading past the table, whatever
// instruction supplied the index.
void add_constant(std::string& out, const Proto* f, int i) {
    if (i < 0 || i >= f->sizek) {
        out += "?";
        return;
    }
    const TValue* o = &f->k[i];
    switch (ttypetag(o)) {
        case LUA_VNIL: out += "nil"; break;
        case LUA_VFALSE: out += "false"; break;
        case LUA_VTRUE: out += "true"; break;
        case LUA_VNUMFLT: {
            char buf[64];
            snprintf(buf, sizeof buf, "%.14g", fltvalue(o));
            out += buf;
            // A float whose text has only a sign and digits gets ".0", so 2.0 prints as "2.0" and
            // stays distinct from the integer 2; text such as "1e+20" or "inf" is left as it is.
            if (buf[strspn(buf, "-0123456789")] == '\0') out += ".0";
            break;
        }
        case LUA_VNUMINT: add(out, "%" PRId64, (int64_t)ivalue(o)); break;
        case LUA_VSHRSTR:
        case LUA_VLNGSTR: add_string(out, tsvalue(o)); break;
        default: add(out, "?%d", ttypetag(o)); break;
    }
}

// Prints "-" for an index out of range or an upvalue with no name.
const char* upval_name(const Proto* f, int i) {
    if (i >= 0 && i < f->sizeupvalues && f->upvalues[i].name) return getstr(f->upvalues[i].name);
    return "-";
}

// Line of instruction pc from the delta bytes and absolute entries.
int line_of(const Proto* f, int pc) {
    // Returns -1 when the function has no line info or pc is beyond it; list_code shows that as
    // "[-]".
    if (f->lineinfo == nullptr || pc >= f->sizelineinfo) return -1;
    int basepc = -1, line = f->linedefined;
    // Finds the last absolute entry at or before pc; the entries are scanned in order and the loop
    // stops at the first one past pc. With no such entry, counting starts just before pc 0 from
    // linedefined.
    for (int i = 0; i < f->sizeabslineinfo; i++) {
        if (f->abslineinfo[i].pc > pc) break;
        basepc = f->abslineinfo[i].pc;
        line = f->abslineinfo[i].line;
    }
    while (basepc++ < pc) line += f->lineinfo[basepc];
    return line;
}

// Prints one line per instruction: its 1-based number, source line, opcode name and operands, then
// after ';' a decoded hint where one applies.
void list_code(std::string& out, const Proto* f) {
    for (int pc = 0; pc < f->sizecode; pc++) {
        Instruction i = f->code[pc];
        int o = GET_OPCODE(i);
        int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
        int ax = GETARG_Ax(i), bx = GETARG_Bx(i), sb = GETARG_sB(i), sc = GETARG_sC(i);
        int sbx = GETARG_sBx(i), isk = GETARG_k(i);
        // extra is the next instruction's Ax when that instruction is OP_EXTRAARG. OP_LOADKX uses
        // it as the constant index; OP_NEWTABLE and OP_SETLIST multiply it by MAXARG_C + 1 as the
        // high part of their counts.
        int extra = (pc + 1 < f->sizecode && GET_OPCODE(f->code[pc + 1]) == OP_EXTRAARG) ? GETARG_Ax(f->code[pc + 1]) : 0;
        const char* ks = isk ? "k" : "";
        int line = line_of(f, pc);
        // Instruction numbers are printed 1-based, and so are the jump targets below.
        add(out, "\t%d\t", pc + 1);
        if (line > 0)
            add(out, "[%d]\t", line);
        else
            out += "[-]\t";
        add(out, "%-9s\t", o < NUM_OPCODES ? luaP_opnames[o] : "?");
        switch (o) {
            case OP_MOVE: add(out, "%d %d", a, b); break;
            case OP_LOADI:
            case OP_LOADF: add(out, "%d %d", a, sbx); break;
            case OP_LOADK: add(out, "%d %d\t; ", a, bx); add_constant(out, f, bx); break;
            case OP_LOADKX: add(out, "%d\t; ", a); add_constant(out, f, extra); break;
            case OP_LOADFALSE:
            case OP_LFALSESKIP:
            case OP_LOADTRUE: add(out, "%d", a); break;
            // B counts the registers after A: "LOADNIL 3 2" clears registers 3 to 5 and is shown
            // as "3 out".
            case OP_LOADNIL: add(out, "%d %d\t; %d out", a, b, b + 1); break;
            case OP_GETUPVAL:
            case OP_SETUPVAL: add(out, "%d %d\t; %s", a, b, upval_name(f, b)); break;
            case OP_GETTABUP:
                add(out, "%d %d %d\t; %s ", a, b, c, upval_name(f, b));
                add_constant(out, f, c);
                break;
            case OP_GETTABLE:
            case OP_GETI: add(out, "%d %d %d", a, b, c); break;
            case OP_GETFIELD: add(out, "%d %d %d\t; ", a, b, c); add_constant(out, f, c); break;
            case OP_SETTABUP:
                add(out, "%d %d %d%s\t; %s ", a, b, c, ks, upval_name(f, a));
                add_constant(out, f, b);
                if (isk) { out += " "; add_constant(out, f, c); }
                break;
            case OP_SETTABLE:
            case OP_SETI:
            case OP_SELF:
                add(out, "%d %d %d%s", a, b, c, ks);
                if (isk) { out += "\t; "; add_constant(out, f, c); }
                break;
            case OP_SETFIELD:
                add(out, "%d %d %d%s\t; ", a, b, c, ks);
                add_constant(out, f, b);
                if (isk) { out += " "; add_constant(out, f, c); }
                break;
            case OP_NEWTABLE: add(out, "%d %d %d\t; %d", a, b, c, c + extra * (MAXARG_C + 1)); break;
            case OP_ADDI:
            case OP_SHRI:
            case OP_SHLI: add(out, "%d %d %d", a, b, sc); break;
            case OP_ADDK: case OP_SUBK: case OP_MULK: case OP_MODK: case OP_POWK: case OP_DIVK:
            case OP_IDIVK: case OP_BANDK: case OP_BORK: case OP_BXORK:
                add(out, "%d %d %d\t; ", a, b, c);
                add_constant(out, f, c);
                break;
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV:
            case OP_IDIV: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
                add(out, "%d %d %d", a, b, c);
                break;
            case OP_MMBIN: add(out, "%d %d %d\t; %s", a, b, c, event_name(c)); break;
            case OP_MMBINI:
                add(out, "%d %d %d %d\t; %s", a, sb, c, isk, event_name(c));
                if (isk) out += " flip";
                break;
            case OP_MMBINK:
                add(out, "%d %d %d %d\t; %s ", a, b, c, isk, event_name(c));
                add_constant(out, f, b);
                if (isk) out += " flip";
                break;
            case OP_UNM: case OP_BNOT: case OP_NOT: case OP_LEN: case OP_CONCAT:
            case OP_PEEK: case OP_PEEK2: case OP_PEEK4: case OP_PEEK8:
                add(out, "%d %d", a, b);
                break;
            case OP_CLOSE:
            case OP_TBC:
            case OP_RETURN1:
            case OP_VARARGPREP: add(out, "%d", a); break;
            // Targets are printed 1-based: a jump at pc 4 with sJ 3 lands on pc 8, shown as 3 + 4
            // + 2 = 9.
            case OP_JMP: add(out, "%d\t; to %d", GETARG_sJ(i), GETARG_sJ(i) + pc + 2); break;
            case OP_EQ: case OP_LT: case OP_LE: add(out, "%d %d %d", a, b, isk); break;
            case OP_EQK: add(out, "%d %d %d\t; ", a, b, isk); add_constant(out, f, b); break;
            case OP_EQI: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
                add(out, "%d %d %d", a, sb, isk);
                break;
            case OP_TEST: add(out, "%d %d", a, isk); break;
            case OP_TESTSET: add(out, "%d %d %d", a, b, isk); break;
            case OP_CALL:
                add(out, "%d %d %d\t; ", a, b, c);
                // B and C hold a count plus one, and 0 means "up to the stack top"; B 3 means 2
                // arguments.
                if (b == 0) out += "all in "; else add(out, "%d in ", b - 1);
                if (c == 0) out += "all out"; else add(out, "%d out", c - 1);
                break;
            case OP_TAILCALL: add(out, "%d %d %d%s\t; %d in", a, b, c, ks, b - 1); break;
            case OP_RETURN:
                add(out, "%d %d %d%s\t; ", a, b, c, ks);
                if (b == 0) out += "all out"; else add(out, "%d out", b - 1);
                break;
            case OP_RETURN0: break;
            case OP_FORLOOP:
            // These loops jump back by Bx: an instruction at pc 20 with Bx 5 shows "to 17", which
            // is 20 - 5 + 2.
            case OP_TFORLOOP: add(out, "%d %d\t; to %d", a, bx, pc - bx + 2); break;
            // The exit target of the prep is printed 1-based as pc + bx + 3.
            case OP_FORPREP: add(out, "%d %d\t; exit to %d", a, bx, pc + bx + 3); break;
            case OP_TFORPREP: add(out, "%d %d\t; to %d", a, bx, pc + bx + 2); break;
            case OP_TFORCALL: add(out, "%d %d", a, c); break;
            case OP_SETLIST:
                add(out, "%d %d %d", a, b, c);
                if (isk) add(out, "\t; %d", c + extra * (MAXARG_C + 1));
                break;
            case OP_CLOSURE: add(out, "%d %d", a, bx); break;
            case OP_VARARG:
                add(out, "%d %d\t; ", a, c);
                if (c == 0) out += "all out"; else add(out, "%d out", c - 1);
                break;
            case OP_EXTRAARG: add(out, "%d", ax); break;
            default: add(out, "%d %d %d", a, b, c); break;
        }
        out += "\n";
    }
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

// Prints a header line, a line of counts and the code, then the constant, local and upvalue tables
// when full is set. Nested functions follow recursively in their order in p, and null entries are
// skipped.
void list_function(std::string& out, const Proto* f, bool full) {
    const char* src = f->source ? getstr(f->source) : "=?";
    // A chunk name starting with '@' or '=' prints without that character. One starting with the
    // first byte of the binary signature prints as "(bstring)", and any other as "(string)".
    if (*src == '@' || *src == '=') src++;
    else if (*src == LUA_SIGNATURE[0]) src = "(bstring)";
    else src = "(string)";
    // linedefined 0 marks the main chunk.
    add(out, "\n%s <%s:%d,%d> (%d instruction%s)\n", f->linedefined == 0 ? "main" : "function", src,
        f->linedefined, f->lastlinedefined, f->sizecode, plural(f->sizecode));
    // A "+" after the parameter count marks a vararg function.
    add(out, "%d%s param%s, %d slot%s, %d upvalue%s, %d local%s, %d constant%s, %d function%s\n",
        (int)f->numparams, f->is_vararg ? "+" : "", plural(f->numparams), (int)f->maxstacksize,
        plural(f->maxstacksize), f->sizeupvalues, plural(f->sizeupvalues), f->sizelocvars,
        plural(f->sizelocvars), f->sizek, plural(f->sizek), f->sizep, plural(f->sizep));
    list_code(out, f);
    if (full) {
        add(out, "constants (%d):\n", f->sizek);
        for (int i = 0; i < f->sizek; i++) {
            add(out, "\t%d\t", i);
            add_constant(out, f, i);
            out += "\n";
        }
        add(out, "locals (%d):\n", f->sizelocvars);
        // Each local's range is printed as its 1-based first and last pc.
        for (int i = 0; i < f->sizelocvars; i++)
            add(out, "\t%d\t%s\t%d\t%d\n", i, f->locvars[i].varname ? getstr(f->locvars[i].varname) : "?",
                f->locvars[i].startpc + 1, f->locvars[i].endpc + 1);
        add(out, "upvalues (%d):\n", f->sizeupvalues);
        for (int i = 0; i < f->sizeupvalues; i++)
            add(out, "\t%d\t%s\t%d\t%d\n", i, upval_name(f, i), f->upvalues[i].instack, f->upvalues[i].idx);
    }
    for (int i = 0; i < f->sizep; i++)
        if (f->p[i]) list_function(out, f->p[i], full);
}

}  // namespace

// Builds the listing of f and its nested functions as one string; full adds each function's
// tables.
std::string cc_listing(const Proto* f, bool full) {
    std::string out;
    list_function(out, f, full);
    return out;
}

// Writes the listing of the Lua function at stack index idx to out and returns 1. For a
// non-function or a C function it writes nothing and returns 0.
int cc_print_listing(lua_State* L, int idx, FILE* out, int full) {
    if (!lua_isfunction(L, idx) || lua_iscfunction(L, idx)) return 0;
    // Adds the absolute index to the current frame's function slot to reach the value itself on
    // the stack.
    const TValue* o = s2v(L->ci->func + lua_absindex(L, idx));
    if (!ttisLclosure(o)) return 0;
    std::string text = cc_listing(clLvalue(o)->p, full != 0);
    fwrite(text.data(), 1, text.size(), out);
    return 1;
}
