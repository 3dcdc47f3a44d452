// Entry of the script compiler: turns a chunk (source text or binary) read
// through a lua_Reader into a new script closure.
//
// lua_load drives it like this (all plain structs, nothing to destruct):
//   ZIO z; luaZ_init(L, &z, reader, data);
//   cc_load_state s; cc_load_init(&s, &z, chunkname, mode);
//   status = <protected call of> cc_load_run(L, &s);
//   cc_load_free(L, &s);            // always, whatever the status
// On success the new closure is on the stack top with its upvalues made
// fresh (closed, nil); lua_load then sets the first one to the globals.
// On failure cc_load_run raised a syntax error (LUA_ERRSYNTAX) whose message
// is on the stack, or a memory error.
#pragma once
#include <cstddef>

struct lua_State;
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);

// ---- buffered input stream over a reader ----
constexpr int EOZ = -1;  // end of stream

struct ZIO {
    size_t n;           // bytes still unread in the current piece
    const char* p;      // current position in the piece
    lua_Reader reader;  // pulls the next piece
    void* data;         // reader's own data
    lua_State* L;       // state passed to the reader
};

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
// Pulls the next piece; returns its first byte (consumed) or EOZ.
int luaZ_fill(ZIO* z);
// Reads n bytes into b; returns how many could not be read (0 = all read).
size_t luaZ_read(ZIO* z, void* b, size_t n);

#define zgetc(z) (((z)->n--) > 0 ? (int)(unsigned char)(*(z)->p++) : luaZ_fill(z))

// ---- compiler scratch ----
// Growing buffers the compiler uses while it works. They belong to no
// object, so cc_load_free releases them after the protected call.
struct Vardesc;
struct Labeldesc;

struct Mbuffer {  // lexer token buffer
    char* buffer;
    size_t n;
    size_t buffsize;
};

struct Labellist {
    Labeldesc* arr;
    int n;
    int size;
};

struct Dyndata {
    struct {
        Vardesc* arr;  // active local variables of all open functions
        int n;
        int size;
    } actvar;
    Labellist gt;     // pending gotos
    Labellist label;  // active labels
};

struct cc_load_state {
    ZIO* z;
    const char* name;  // chunk name
    const char* mode;  // "b", "t", "bt" or null (both)
    Mbuffer buff;
    Dyndata dyd;
};

void cc_load_init(cc_load_state* s, ZIO* z, const char* name, const char* mode);
// Compiles or loads the chunk and pushes its closure (run it protected).
// Chooses the binary loader when the first byte is 27 (ESC), else the parser,
// after checking it against the mode with cc_checkmode.
void cc_load_run(lua_State* L, cc_load_state* s);
// Frees the scratch vectors; call after cc_load_run, whatever its outcome.
void cc_load_free(lua_State* L, cc_load_state* s);

// Raises the syntax error "attempt to load a %s chunk (mode is '%s')" when
// mode is given and does not contain kind's letter; kind is "binary" or
// "text". Code that comes from scripts passes mode "t" (binary refused).
void cc_checkmode(lua_State* L, const char* mode, const char* kind);
