// Bindings not written yet: they return no results.
#include "api/api.h"

// Expands to a binding that ignores the Lua state and reports zero results.
#define FW_API_STUB(fn) \
    int fn(lua_State* L) { return 0; }

// Every file binding listed here therefore pushes nothing, and script callers see nil.
FW_API_STUB(lua54_create_diff)
FW_API_STUB(lua54_apply_diff)
FW_API_STUB(lua54_fetch_local)
FW_API_STUB(lua54_store_local)
FW_API_STUB(lua54_cache_store)
FW_API_STUB(lua54_cache_fetch)
FW_API_STUB(lua54_fetch_tidemark)
FW_API_STUB(lua54_fetch_metadata)
FW_API_STUB(lua54_store_metadata_str)
FW_API_STUB(lua54_list_files)
FW_API_STUB(lua54_mkdir)
FW_API_STUB(lua54_fstat)
FW_API_STUB(lua54_resolve_filename)
FW_API_STUB(lua54__fcopy)
FW_API_STUB(lua54__fdelete)
FW_API_STUB(lua54_mount)
FW_API_STUB(lua54_normalise_userland_path)
FW_API_STUB(lua54_normalise_userland_path_debug)
FW_API_STUB(lua54_is_well_formed_bbs_path)
