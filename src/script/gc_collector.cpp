// Garbage collector. Until the object layout is in place these are no-ops,
// so the rest of the language links.
#include "script/gc_collector.h"

void luaC_step(lua_State *) {}
void luaC_fullgc(lua_State *, int) {}
void luaC_runtilstate(lua_State *, int) {}
void luaC_changemode(lua_State *, int) {}
void luaC_checkfinalizer(lua_State *, GCObject *, Table *) {}
void luaC_barrier_(lua_State *, GCObject *, GCObject *) {}
void luaC_barrierback_(lua_State *, GCObject *) {}
int luaC_gcctl(lua_State *, int, va_list) { return 0; }
