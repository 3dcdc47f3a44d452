// Auxiliary library: argument checks, buffers, tracebacks, loading helpers.
// Errors are raised with longjmp, so nothing here keeps objects with
// destructors alive across a call that may raise.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/random.h>

#include "script/lib_args.h"

// Levels shown at the top and at the bottom of a long traceback.
static constexpr int TB_LEVELS1 = 10;
// luaL_traceback shortens a stack only when more than TB_LEVELS1 + TB_LEVELS2 = 21 levels lie past
// the starting level; it then shows the first TB_LEVELS1 and the last TB_LEVELS2 of them.
static constexpr int TB_LEVELS2 = 11;

// ---------------------------------------------------------------------------
// Tracebacks and function names

// Index of the deepest active level of L.
static int last_level(lua_State *L) {
    lua_Debug ar;
    // The doubling loop probes levels 1, 2, 4, 8... and stops with le at the first probed level
    // that does not exist. The binary search then keeps every level below li existing and le
    // missing until they meet. Example: deepest level 5 gives li=4, le=8, then m=6 fails (le=6),
    // m=5 exists (li=6), and 5 is returned. With no level 1 at all it returns 0.
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    while (li < le) {
        int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le - 1;
}

// Searches the table on top for a field holding the value at objidx, up to
// `level` tables deep. On success leaves the dotted name on top.
static int find_field(lua_State *L, int objidx, int level) {
    // level is how many more tables may be entered. When the value on top is not a table it
    // returns 0 with nothing pushed; the searched table itself is never popped here.
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Only string keys can form a dotted name, so entries under other keys are neither matched
        // nor searched into.
        if (lua_type(L, -2) == LUA_TSTRING) {
            // A raw comparison, so no __eq metamethod runs during the search.
            if (lua_rawequal(L, objidx, -1)) {
                // Drops the value and leaves the matching key on top as the name, with the table
                // still below it.
                lua_pop(L, 1);
                return 1;
            }
            if (find_field(L, objidx, level - 1)) {
                // stack: outer key, inner table, inner name
                lua_pushliteral(L, ".");
                // Overwrites the inner table with the dot, so the concat joins outer key, "." and
                // inner name, e.g. "string" and "format" into "string.format".
                lua_replace(L, -3);
                lua_concat(L, 3);
                return 1;
            }
        }
        // Pops the value but keeps the key, which lua_next needs for the next step; when lua_next
        // runs out it pops the key itself.
        lua_pop(L, 1);
    }
    return 0;
}

// Pushes onto L the global name of the function of `ar` (a level of L or of
// another thread: the function goes onto L, as that thread may have no room
// left), found through the loaded libraries; returns 0 and pushes nothing
// if none.
static int push_global_funcname(lua_State *L, lua_Debug *ar) {
    int top = lua_gettop(L);
    // The function goes to slot top + 1, which find_field then compares by that absolute index.
    lua_getinfo(L, "f", ar);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    // Depth 2 finds names such as "_G.print" or "string.format" among the loaded libraries.
    if (find_field(L, top + 1, 2)) {
        const char *name = lua_tostring(L, -1);
        // Functions found through the globals table lose the "_G." prefix (three characters), so
        // they appear as plain global names.
        if (strncmp(name, LUA_GNAME ".", 3) == 0) {
            lua_pushstring(L, name + 3);
            lua_remove(L, -2);
        }
        // Moves the name over the function and cuts off the loaded table and key, so exactly one
        // value is left pushed.
        lua_copy(L, -1, top + 1);
        lua_settop(L, top + 1);
        return 1;
    }
    lua_settop(L, top);
    return 0;
}

static void push_funcname(lua_State *L, lua_Debug *ar) {
    // Preference order: a name found among loaded libraries, then the call-site name, then "main
    // chunk", then the definition place of a script function, else "?".
    if (push_global_funcname(L, ar)) {
        lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
        lua_remove(L, -2);
    } else if (*ar->namewhat != '\0') {
        lua_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, "main chunk");
    } else if (*ar->what != 'C') {
        lua_pushfstring(L, "function <%s:%d>", ar->short_src, ar->linedefined);
    } else {
        lua_pushliteral(L, "?");
    }
}

LUALIB_API void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level) {
    luaL_Buffer b;
    lua_Debug ar;
    // The deepest level is needed up front to decide whether to elide the middle and how many
    // levels to skip.
    int last = last_level(L1);
    // Example: level 1 and last 30 give 29 > 21, so levels 1 to 10 are shown, then a skip line,
    // then levels 20 to 30. A value of -1 never counts down to 0, so nothing is skipped.
    int limit2show = (last - level > TB_LEVELS1 + TB_LEVELS2) ? TB_LEVELS1 : -1;
    luaL_buffinit(L, &b);
    if (msg) {
        luaL_addstring(&b, msg);
        luaL_addchar(&b, '\n');
    }
    luaL_addstring(&b, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        if (limit2show-- == 0) {
            int n = last - level - TB_LEVELS2 + 1;
            lua_pushfstring(L, "\n\t...\t(skipping %d levels)", n);
            luaL_addvalue(&b);
            level += n;
        } else {
            memset(ar.short_src, 0, sizeof(ar.short_src));
            lua_getinfo(L1, "Slnt", &ar);
            // A function with no current line (for instance a C function) gets no ":line" part.
            if (ar.currentline <= 0)
                lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
            else
                lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
            luaL_addvalue(&b);
            // The name is pushed onto L even when the levels belong to L1.
            push_funcname(L, &ar);
            luaL_addvalue(&b);
            if (ar.istailcall) luaL_addstring(&b, "\n\t(...tail calls...)");
        }
    }
    // Every piece went into the buffer, so the whole text is a single string pushed onto L.
    luaL_pushresult(&b);
}

// Passed to safe_tb as a light userdata pointing into luaL_safetraceback's own frame, which stays
// live for the whole protected call.
struct safe_tb_args {
    lua_State *L1;
    const char *msg;
    int level;
};

static int safe_tb(lua_State *L) {
    const safe_tb_args *a = (const safe_tb_args *)lua_touserdata(L, 1);
    // On the thread itself this helper's frame sits on top: skip it.
    luaL_traceback(L, a->L1, a->msg, a->L1 == L ? a->level + 1 : a->level);
    return 1;
}

LUALIB_API const char *luaL_safetraceback(lua_State *L, lua_State *L1, const char *msg, int level) {
    // Room for the function, its argument and then the result; when even that cannot be had, NULL
    // is returned with nothing pushed.
    if (!lua_checkstack(L, 3)) return NULL;
    safe_tb_args a{L1, msg, level};
    lua_pushcfunction(L, safe_tb);
    lua_pushlightuserdata(L, &a);
    // A failure inside (such as running out of memory while building the text) leaves only the
    // error object, which is dropped.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return NULL;
    }
    // The pointer stays valid while the traceback string remains on L's stack.
    return lua_tostring(L, -1);
}

// ---------------------------------------------------------------------------
// Errors

LUALIB_API int luaL_argerror(lua_State *L, int arg, const char *extramsg) {
    lua_Debug ar;
    // Level 0 is the running C function; with no such level there is no name to report.
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", arg, extramsg);
    lua_getinfo(L, "n", &ar);
    // In a method call the self argument is counted by the caller, so numbers shift down by one
    // and argument 0 means self itself.
    if (ar.namewhat && strcmp(ar.namewhat, "method") == 0) {
        arg--;
        if (arg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    // The name found this way stays pushed; luaL_error raises anyway, so the extra stack value
    // does no harm.
    if (ar.name == NULL) ar.name = push_global_funcname(L, &ar) ? lua_tostring(L, -1) : "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, ar.name, extramsg);
}

LUALIB_API int luaL_typeerror(lua_State *L, int arg, const char *tname) {
    const char *typearg;
    // A string __name in the metatable is preferred over the basic type name; it stays on the
    // stack until the error is raised.
    if (luaL_getmetafield(L, arg, "__name") == LUA_TSTRING)
        typearg = lua_tostring(L, -1);
    else if (lua_type(L, arg) == LUA_TLIGHTUSERDATA)
        typearg = "light userdata";
    else
        typearg = luaL_typename(L, arg);
    const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, typearg);
    return luaL_argerror(L, arg, msg);
}

static void tag_error(lua_State *L, int arg, int tag) { luaL_typeerror(L, arg, lua_typename(L, tag)); }

LUALIB_API void luaL_where(lua_State *L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        memset(ar.short_src, 0, sizeof(ar.short_src));
        lua_getinfo(L, "Sl", &ar);
        // Only a level with a known current line yields a position; every other case pushes an
        // empty string, so luaL_error always has two values to join.
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushfstring(L, "");
}

LUALIB_API int luaL_error(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    // Level 1 is the function that called the running C function, so the message points at the
    // script line that made the call.
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    // Never returns; the int result lets callers write return luaL_error(...).
    return lua_error(L);
}

LUALIB_API int luaL_fileresult(lua_State *L, int stat, const char *fname) {
    // errno is saved before any push, as pushing may allocate and change it.
    int en = errno;
    // Success gives one value (true); failure gives fail, the message and the error number.
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    luaL_pushfail(L);
    const char *msg = en != 0 ? strerror(en) : "(no extra info)";
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, msg);
    else
        lua_pushstring(L, msg);
    lua_pushinteger(L, en);
    return 3;
}

LUALIB_API int luaL_execresult(lua_State *L, int stat) {
    // A nonzero status with errno set is reported as a failure to run the command at all.
    // Otherwise the reason is always "exit", with the status as the code.
    if (stat != 0 && errno != 0) return luaL_fileresult(L, 0, NULL);
    const char *what = "exit";
    if (stat == 0)
        lua_pushboolean(L, 1);
    else
        luaL_pushfail(L);
    lua_pushstring(L, what);
    lua_pushinteger(L, stat);
    return 3;
}

// ---------------------------------------------------------------------------
// Userdata metatables

LUALIB_API int luaL_newmetatable(lua_State *L, const char *tname) {
    // An existing entry (of any type) is left pushed and 0 is returned.
    if (luaL_getmetatable(L, tname) != LUA_TNIL) return 0;
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, tname);
    lua_setfield(L, -2, "__name");
    // The new table is stored as registry[tname] and still left on top for the caller to fill.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

LUALIB_API void luaL_setmetatable(lua_State *L, const char *tname) {
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

LUALIB_API void *luaL_testudata(lua_State *L, int ud, const char *tname) {
    void *p = lua_touserdata(L, ud);
    // A userdata without a metatable fails at once, with nothing pushed.
    if (p != NULL && lua_getmetatable(L, ud)) {
        luaL_getmetatable(L, tname);
        // If tname was never registered the registry gives nil, which equals no metatable, so p
        // becomes NULL.
        if (!lua_rawequal(L, -1, -2)) p = NULL;
        lua_pop(L, 2);
        return p;
    }
    return NULL;
}

LUALIB_API void *luaL_checkudata(lua_State *L, int ud, const char *tname) {
    void *p = luaL_testudata(L, ud, tname);
    luaL_argexpected(L, p != NULL, ud, tname);
    return p;
}

// ---------------------------------------------------------------------------
// Argument checks

LUALIB_API int luaL_checkoption(lua_State *L, int arg, const char *def, const char *const lst[]) {
    // With def NULL the argument is required; otherwise nil or none selects def.
    const char *name = def ? luaL_optstring(L, arg, def) : luaL_checkstring(L, arg);
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    // Returns the position of the match in lst; a name not in the list is an argument error.
    return luaL_argerror(L, arg, lua_pushfstring(L, "invalid option '%s'", name));
}

// The checks below read a plain argument (index > 0) of the wanted type
// straight from the stack; other index kinds, conversions and errors take
// the general route.
static void __attribute__((noinline)) checkstack_slow(lua_State *L, int space, const char *msg) {
    if (!lua_checkstack(L, space)) {
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

LUALIB_API void luaL_checkstack(lua_State *L, int space, const char *msg) {
    // Room below the frame's top is room lua_checkstack would find without
    // growing or moving anything.
    if (l_likely(space >= 0 && L->top + space < L->ci->top)) return;
    checkstack_slow(L, space, msg);
}

LUALIB_API void luaL_checktype(lua_State *L, int arg, int t) {
    if (lua_type(L, arg) != t) tag_error(L, arg, t);
}

LUALIB_API void luaL_checkany(lua_State *L, int arg) {
    if (lua_type(L, arg) == LUA_TNONE) luaL_argerror(L, arg, "value expected");
}

static const char *__attribute__((noinline)) checklstring_slow(lua_State *L, int arg, size_t *len) {
    // lua_tolstring also turns a number argument into a string in place on the stack.
    const char *s = lua_tolstring(L, arg, len);
    if (!s) tag_error(L, arg, LUA_TSTRING);
    return s;
}

LUALIB_API const char *luaL_checklstring(lua_State *L, int arg, size_t *len) {
    // The fast path needs arg > 0 because libarg_at counts from the frame's function; negative and
    // pseudo indices take the slow path.
    if (arg > 0) {
        const TValue *o = libarg_at(L, arg);
        if (l_likely(o != NULL && ttisstring(o))) {
            // Unlike libarg_checklstring, a NULL len is allowed here.
            if (len != NULL) *len = vslen(o);
            return svalue(o);
        }
    }
    return checklstring_slow(L, arg, len);
}

LUALIB_API const char *luaL_optlstring(lua_State *L, int arg, const char *def, size_t *len) {
    if (lua_isnoneornil(L, arg)) {
        // A NULL default has length 0.
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, arg, len);
}

static lua_Number __attribute__((noinline)) checknumber_slow(lua_State *L, int arg) {
    int isnum;
    // lua_tonumberx also accepts strings that convert to numbers.
    lua_Number d = lua_tonumberx(L, arg, &isnum);
    if (!isnum) tag_error(L, arg, LUA_TNUMBER);
    return d;
}

LUALIB_API lua_Number luaL_checknumber(lua_State *L, int arg) {
    if (arg > 0) {
        const TValue *o = libarg_at(L, arg);
        if (l_likely(o != NULL)) {
            if (ttisfloat(o)) return fltvalue(o);
            if (ttisinteger(o)) return cast_num(ivalue(o));
        }
    }
    return checknumber_slow(L, arg);
}

LUALIB_API lua_Number luaL_optnumber(lua_State *L, int arg, lua_Number def) {
    return luaL_opt(L, luaL_checknumber, arg, def);
}

static void int_error(lua_State *L, int arg) {
    // A float without an integer value (such as 1.5) gets its own message, distinct from a value
    // that is no number at all.
    if (lua_isnumber(L, arg))
        luaL_argerror(L, arg, "number has no integer representation");
    else
        tag_error(L, arg, LUA_TNUMBER);
}

static lua_Integer __attribute__((noinline)) checkinteger_slow(lua_State *L, int arg) {
    int isnum;
    lua_Integer d = lua_tointegerx(L, arg, &isnum);
    if (!isnum) int_error(L, arg);
    return d;
}

static lua_Integer __attribute__((noinline)) optinteger_slow(lua_State *L, int arg, lua_Integer def) {
    return luaL_opt(L, checkinteger_slow, arg, def);
}

LUALIB_API lua_Integer luaL_checkinteger(lua_State *L, int arg) {
    if (arg > 0) {
        const TValue *o = libarg_at(L, arg);
        if (l_likely(o != NULL && ttisinteger(o))) return ivalue(o);
    }
    return checkinteger_slow(L, arg);
}

LUALIB_API lua_Integer luaL_optinteger(lua_State *L, int arg, lua_Integer def) {
    if (arg > 0) {
        const TValue *o = libarg_at(L, arg);
        // Both a missing argument and an explicit nil select def.
        if (o == NULL || ttisnil(o)) return def;
        if (l_likely(ttisinteger(o))) return ivalue(o);
    }
    return optinteger_slow(L, arg, def);
}

// ---------------------------------------------------------------------------
// String buffers
//
// The box is a userdata holding a block obtained straight from the state's
// allocator; its metatable frees the block from __gc and __close. Scripts
// can reach that metatable (through the registry) and attach it to other
// userdata, so a box carries a seal derived from its own address and a
// secret, and the metamethods free nothing that lacks it.

struct ubox {
    // The block owned by the box; bsize is its size as last given to the allocator.
    void *box;
    size_t bsize;
    // box_seal of the box's own address; checked before the block is touched.
    uintptr_t seal;
};

static const char UBOX_NAME[] = "_UBOX*";

static uintptr_t box_secret() {
    // Made once per process on first use; zero marks "not yet made".
    static uintptr_t secret = 0;
    if (secret == 0) {
        uint64_t r = 0;
        // If getrandom cannot fill all eight bytes, a value derived from the current time is used
        // instead.
        if (getrandom(&r, sizeof(r), 0) != (ssize_t)sizeof(r)) r = (uint64_t)time(NULL) * 0x9E3779B97F4A7C15ull;
        // Setting the low bit keeps the secret nonzero, so zero keeps meaning "not made".
        secret = (uintptr_t)(r | 1);
    }
    return secret;
}

// The seal depends on the box's address, so the same bytes copied into another userdata at another
// address do not match.
static inline uintptr_t box_seal(const ubox *box) { return (uintptr_t)box ^ box_secret(); }

// Resizes the block of the box at idx. Growth bills the whole new size. A
// refused growth is tried once more after a full collection (an allocator
// with a limit may refuse while garbage still holds the room); a second
// failure raises "not enough memory" and leaves the old block in place.
static void *resize_box(lua_State *L, int idx, size_t newsize) {
    void *ud;
    lua_Alloc allocf = lua_getallocf(L, &ud);
    ubox *box = (ubox *)lua_touserdata(L, idx);
    // The fifth argument marks the first try (0) or the retry (1); the sixth bills newsize.
    void *temp = allocf(ud, box->box, box->bsize, newsize, 0, newsize);
    // Only growth is retried; a refused shrink or free goes straight to the check below.
    if (temp == NULL && newsize > box->bsize) {
        lua_gc(L, LUA_GCCOLLECT);
        temp = allocf(ud, box->box, box->bsize, newsize, 1, newsize);
    }
    // newsize 0 is a free, for which NULL is the normal answer.
    if (temp == NULL && newsize > 0) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
    }
    // The box is updated only after success, so on an error it still owns the old block and its
    // __close or __gc frees it.
    box->box = temp;
    box->bsize = newsize;
    return temp;
}

// __gc and __close of the box: frees the block of a genuine box only.
static int box_gc(lua_State *L) {
    // The metamethods may have been attached to any userdata, so type and exact size are checked
    // before the seal is read.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_rawlen(L, 1) != sizeof(ubox)) return 0;
    ubox *box = (ubox *)lua_touserdata(L, 1);
    if (box->seal != box_seal(box)) return 0;
    if (box->box != NULL) {
        void *ud;
        lua_Alloc allocf = lua_getallocf(L, &ud);
        allocf(ud, box->box, box->bsize, 0, 0, 0);
        // Cleared so the second of __close and __gc finds nothing left to free.
        box->box = NULL;
        box->bsize = 0;
    }
    return 0;
}

LUALIB_API int luaL_isbuffbox(lua_State *L, int idx) {
    // Same test as box_gc: a userdata of exactly ubox size whose seal matches its address.
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_rawlen(L, idx) != sizeof(ubox)) return 0;
    const ubox *box = (const ubox *)lua_touserdata(L, idx);
    return box->seal == box_seal(box);
}

// Pushes the box metatable, making it anew when the registry entry is not
// one (a script may have replaced it).
static void push_box_metatable(lua_State *L) {
    lua_pushstring(L, UBOX_NAME);
    // The existing table is reused only when both __gc and __close are box_gc; lua_tocfunction
    // gives NULL for anything that is not a C function.
    if (lua_rawget(L, LUA_REGISTRYINDEX) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, -2);
        lua_pushliteral(L, "__close");
        lua_rawget(L, -3);
        bool genuine = lua_tocfunction(L, -1) == box_gc && lua_tocfunction(L, -2) == box_gc;
        lua_pop(L, 2);
        if (genuine) return;
    }
    // Drops the rejected registry value (nil, non-table, or altered table).
    lua_pop(L, 1);
    lua_createtable(L, 0, 3);
    lua_pushliteral(L, "__name");
    lua_pushstring(L, UBOX_NAME);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__gc");
    lua_pushcfunction(L, box_gc);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__close");
    lua_pushcfunction(L, box_gc);
    lua_rawset(L, -3);
    // Replaces the registry entry; the new metatable stays on top for lua_setmetatable.
    lua_pushstring(L, UBOX_NAME);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

static void new_box(lua_State *L) {
    // No user values; the box carries only the ubox fields.
    ubox *box = (ubox *)lua_newuserdatauv(L, sizeof(ubox), 0);
    box->box = NULL;
    box->bsize = 0;
    // The seal can be set only now that the userdata's address is known.
    box->seal = box_seal(box);
    push_box_metatable(L);
    lua_setmetatable(L, -2);
}

// True once the contents have moved from the inline area into a box's block.
static inline bool buff_on_stack(const luaL_Buffer *B) { return B->b != B->init.b; }

static size_t new_buff_size(luaL_Buffer *B, size_t sz) {
    // Doubles, or grows to exactly n + sz when doubling is not enough: size 1024, n 1000, sz 100
    // gives 2048; sz 5000 gives 6000.
    size_t newsize = B->size * 2;
    // Rejects an n + sz that would overflow size_t; luaL_error does not return.
    if ((size_t)-1 - sz < B->n) return (size_t)luaL_error(B->L, "buffer too large");
    if (newsize < B->n + sz) newsize = B->n + sz;
    return newsize;
}

// Returns room for sz more bytes; boxidx is where the box sits (or is to
// be placed) relative to the top.
static char *prep_buff_size(luaL_Buffer *B, size_t sz, int boxidx) {
    // When the request fits, nothing is pushed or changed.
    if (B->size - B->n >= sz) return B->b + B->n;
    lua_State *L = B->L;
    size_t newsize = new_buff_size(B, sz);
    char *newbuff;
    if (buff_on_stack(B)) {
        newbuff = (char *)resize_box(L, boxidx, newsize);
    } else {
        // First growth: a nil slot for the result and a new box are pushed, then rotated below
        // anything above boxidx. With boxidx = -2 the stack value, nil, box becomes nil, box,
        // value.
        lua_pushnil(L);  // slot for the final result
        new_box(L);
        lua_rotate(L, boxidx - 1, 2);
        // Marks the box to be closed, so an error or leaving the frame frees its block through
        // box_gc.
        lua_toclose(L, boxidx);
        // Allocated only after toclose, so a failed resize leaves nothing that would not be
        // closed.
        newbuff = (char *)resize_box(L, boxidx, newsize);
        // Copies what the inline area held so far.
        memcpy(newbuff, B->b, B->n);
    }
    B->b = newbuff;
    B->size = newsize;
    return newbuff + B->n;
}

// -1: the box, if any, must be on top whenever the buffer is used.
LUALIB_API char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz) { return prep_buff_size(B, sz, -1); }

LUALIB_API void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
    // An empty add does not even prepare room, so it never pushes a box.
    if (l > 0) {
        char *b = prep_buff_size(B, l, -1);
        memcpy(b, s, l);
        luaL_addsize(B, l);
    }
}

LUALIB_API void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, strlen(s)); }

LUALIB_API void luaL_pushresult(luaL_Buffer *B) {
    lua_State *L = B->L;
    // The string is made while the box still owns the block it copies from.
    lua_pushlstring(L, B->b, B->n);
    if (buff_on_stack(B)) {
        // The stack is result slot, box, string; the copy puts the string in the slot, so the net
        // effect is one value pushed.
        lua_copy(L, -1, -3);  // result into the reserved slot
        lua_pop(L, 2);        // string and box; popping closes the box
    }
}

LUALIB_API void luaL_pushresultsize(luaL_Buffer *B, size_t sz) {
    // The caller has already written sz bytes into the room returned by luaL_prepbuffsize.
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

// Adds the value on top (a string or number) and pops it.
LUALIB_API void luaL_addvalue(luaL_Buffer *B) {
    lua_State *L = B->L;
    // Reads the top value directly to take the fast path without conversion.
    const TValue *o = s2v(L->top - 1);
    if (l_likely(ttisstring(o) && B->size - B->n >= vslen(o))) {
        // a string that fits: nothing can move or convert it
        size_t len = vslen(o);
        memcpy(B->b + B->n, svalue(o), len);
        luaL_addsize(B, len);
        lua_pop(L, 1);
        return;
    }
    size_t len = 0;
    // Converts a number in place; a value with no text form gives NULL and adds nothing, but is
    // still popped.
    const char *s = lua_tolstring(L, -1, &len);
    if (s == NULL) len = 0;
    if (len > 0) {
        // -2 because the value sits on top, above where the box is or will be.
        char *b = prep_buff_size(B, len, -2);
        s = lua_tolstring(L, -1, &len);  // the box may have moved the value
        memcpy(b, s, len);
        luaL_addsize(B, len);
    }
    lua_pop(L, 1);
}

LUALIB_API void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
    B->L = L;
    B->b = B->init.b;
    B->n = 0;
    // Nothing is pushed until the contents outgrow LUAL_BUFFERSIZE bytes.
    B->size = LUAL_BUFFERSIZE;
}

LUALIB_API char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz) {
    luaL_buffinit(L, B);
    return prep_buff_size(B, sz, -1);
}

// ---------------------------------------------------------------------------
// References

static constexpr int FREELIST = 0;

LUALIB_API int luaL_ref(lua_State *L, int t) {
    // nil is never stored; it gets LUA_REFNIL.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    // t[0] holds the head of the chain of freed references; 0 (or nil) means the chain is empty.
    lua_rawgeti(L, t, FREELIST);
    int ref = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (ref != 0) {
        // t[ref] holds the next free reference, which becomes the new head.
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, FREELIST);
    } else {
        // With no freed reference, the next index past the border is used.
        ref = (int)lua_rawlen(L, t) + 1;
    }
    // Stores and pops the value. Example: after unref(3) on an empty chain, t[3] = nil and t[0] =
    // 3; the next luaL_ref returns 3 and the chain is empty again.
    lua_rawseti(L, t, ref);
    return ref;
}

LUALIB_API void luaL_unref(lua_State *L, int t, int ref) {
    // LUA_NOREF and LUA_REFNIL are negative and ignored.
    if (ref >= 0) {
        t = lua_absindex(L, t);
        lua_rawgeti(L, t, FREELIST);
        // The freed slot now holds the old head, and the slot's own number becomes the head.
        lua_rawseti(L, t, ref);
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, FREELIST);
    }
}

// ---------------------------------------------------------------------------
// Loading from memory

struct load_s {
    const char *s;
    size_t size;
};

static const char *get_s(lua_State *, void *ud, size_t *size) {
    load_s *ls = (load_s *)ud;
    // The whole buffer is handed over in one piece; the next call, or an empty buffer, ends the
    // stream.
    if (ls->size == 0) return NULL;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

LUALIB_API int luaL_loadbufferx(lua_State *L, const char *buff, size_t size, const char *name, const char *mode) {
    load_s ls;
    ls.s = buff;
    ls.size = size;
    // A chunk without a name is called "?".
    return lua_load(L, get_s, &ls, name ? name : "?", mode);
}

// The source text itself serves as the chunk name.
LUALIB_API int luaL_loadstring(lua_State *L, const char *s) { return luaL_loadbufferx(L, s, strlen(s), s, NULL); }

// ---------------------------------------------------------------------------
// Metafields, lengths, text forms

LUALIB_API int luaL_getmetafield(lua_State *L, int obj, const char *event) {
    // Nothing is pushed when there is no metatable or when the field is nil.
    if (!lua_getmetatable(L, obj)) return LUA_TNIL;
    lua_pushstring(L, event);
    // Raw access: no __index on the metatable is consulted.
    int tt = lua_rawget(L, -2);
    if (tt == LUA_TNIL)
        lua_pop(L, 2);
    else
        lua_remove(L, -2);
    return tt;
}

LUALIB_API int luaL_callmeta(lua_State *L, int obj, const char *event) {
    // Made absolute before the pushes below shift relative indices.
    obj = lua_absindex(L, obj);
    if (luaL_getmetafield(L, obj, event) == LUA_TNIL) return 0;
    lua_pushvalue(L, obj);
    // Calls the metamethod with the object and keeps one result on top.
    lua_call(L, 1, 1);
    return 1;
}

LUALIB_API lua_Integer luaL_len(lua_State *L, int idx) {
    int isnum;
    // May run __len; a non-integer result is an error.
    lua_len(L, idx);
    lua_Integer l = lua_tointegerx(L, -1, &isnum);
    if (!isnum) luaL_error(L, "object length is not an integer");
    lua_pop(L, 1);
    return l;
}

LUALIB_API const char *luaL_tolstring(lua_State *L, int idx, size_t *len) {
    idx = lua_absindex(L, idx);
    if (luaL_callmeta(L, idx, "__tostring")) {
        // lua_isstring also accepts a number result.
        if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
    } else {
        switch (lua_type(L, idx)) {
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx))
                lua_pushfstring(L, "%I", (lua_Integer)lua_tointeger(L, idx));
            else
                lua_pushfstring(L, "%f", (lua_Number)lua_tonumber(L, idx));
            break;
        case LUA_TSTRING:
            lua_pushvalue(L, idx);
            break;
        case LUA_TBOOLEAN:
            lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
            break;
        case LUA_TNIL:
            lua_pushliteral(L, "nil");
            break;
        default: {
            int tt = luaL_getmetafield(L, idx, "__name");
            const char *kind = (tt == LUA_TSTRING) ? lua_tostring(L, -1) : luaL_typename(L, idx);
            lua_pushfstring(L, "%s: %p", kind, lua_topointer(L, idx));
            // Removes the metatable field (a string or not) under the text, so every branch leaves
            // exactly one value.
            if (tt != LUA_TNIL) lua_remove(L, -2);
            break;
        }
        }
    }
    return lua_tolstring(L, -1, len);
}

// ---------------------------------------------------------------------------
// Registration

LUALIB_API void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
    // The nup upvalues sit on top, with the target table just below them.
    luaL_checkstack(L, nup, "too many upvalues");
    for (; l->name != NULL; l++) {
        if (l->func == NULL) {
            // A NULL function registers false as a placeholder.
            lua_pushboolean(L, 0);
        } else {
            // Each closure takes its own copies, as lua_pushcclosure pops the values it gets. With
            // nup = 2, t u1 u2 becomes t u1 u2 u1 u2.
            for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
            lua_pushcclosure(L, l->func, nup);
        }
        // With the closure on top, the table is at -(nup + 2).
        lua_setfield(L, -(nup + 2), l->name);
    }
    // Drops the shared upvalues once every entry is registered.
    lua_pop(L, nup);
}

LUALIB_API int luaL_getsubtable(lua_State *L, int idx, const char *fname) {
    // An existing table is left pushed and 1 returned; a new one is also left pushed, with 0.
    if (lua_getfield(L, idx, fname) == LUA_TTABLE) return 1;
    lua_pop(L, 1);
    // Made absolute because the pushes that follow would shift a relative index.
    idx = lua_absindex(L, idx);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

LUALIB_API void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, modname);
    // Any false value counts as not loaded, so the opener runs.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, openf);
        lua_pushstring(L, modname);
        // The opener gets the module name; its single result is stored under that name in the
        // loaded table.
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);
    }
    // Drops the loaded table, leaving only the module on top.
    lua_remove(L, -2);
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

LUALIB_API void luaL_addgsub(luaL_Buffer *b, const char *s, const char *p, const char *r) {
    size_t l = strlen(p);
    // An empty pattern is never searched for, so s is copied unchanged. Example: s "a.b.c", p ".",
    // r "::" gives "a::b::c".
    if (l > 0) {
        const char *wild;
        while ((wild = strstr(s, p)) != NULL) {
            luaL_addlstring(b, s, (size_t)(wild - s));
            luaL_addstring(b, r);
            s = wild + l;
        }
    }
    luaL_addstring(b, s);
}

LUALIB_API const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addgsub(&b, s, p, r);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

LUALIB_API void luaL_checkversion_(lua_State *L, lua_Number ver, size_t sz) {
    lua_Number v = lua_version(L);
    // LUAL_NUMSIZES encodes the sizes of lua_Integer and lua_Number, so a build with other numeric
    // types fails here before the version is compared.
    if (sz != LUAL_NUMSIZES)
        luaL_error(L, "core and library have incompatible numeric types");
    else if (v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", ver, v);
}

// ---------------------------------------------------------------------------
// A state with the host's plain allocator. Process states never come from
// here: the kernel creates them with its own accounting allocator.

static void *plain_alloc(void *, void *ptr, size_t, size_t nsize, int, size_t) {
    // The old size and the last two arguments are not used.
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    // realloc with a NULL block allocates.
    return realloc(ptr, nsize);
}

static int plain_panic(lua_State *L) {
    // The error object is on top; a non-string one gets a fixed text.
    const char *msg = lua_tostring(L, -1);
    if (msg == NULL) msg = "error object is not a string";
    lua_writestringerror("PANIC: unprotected error in call to Lua API (%s)\n", msg);
    return 0;
}

LUALIB_API lua_State *luaL_newstate(void) {
    lua_State *L = lua_newstate(plain_alloc, NULL);
    // The panic function is set only when the state was created.
    if (L) lua_atpanic(L, plain_panic);
    return L;
}
