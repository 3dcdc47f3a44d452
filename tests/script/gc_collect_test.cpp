// The collector through the embedding interface: weak tables, ephemerons,
// finalizer order and resurrection, collector options, and a mutation
// workload that runs both modes against the write barriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/rt_core.h"
#include "gc_recorder.h"

namespace {

// Ids in the order record_gc ran. g_warnings gathers every warning piece that was emitted.
std::vector<int> g_finalized;
std::string g_warnings;

// The __gc handler for test objects. It appends the object's id, may store the object in the
// registry under "resurrected" so it is reachable again, and may raise "boom" to exercise error
// handling.
int record_gc(lua_State *L) {
    lua_getfield(L, 1, "id");
    g_finalized.push_back((int)lua_tointeger(L, -1));
    lua_getfield(L, 1, "resurrect");
    if (lua_toboolean(L, -1)) {
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, "resurrected");
    }
    lua_getfield(L, 1, "fail");
    if (lua_toboolean(L, -1)) {
        lua_pushstring(L, "boom");
        lua_error(L);
    }
    return 0;
}

// The continuation flag is ignored, so a warning sent in several pieces arrives as one joined
// string.
void capture_warning(void *, const char *msg, int) { g_warnings += msg; }

struct GcModes : ::testing::TestWithParam<int> {
    gc_recorder rec;
    lua_State *L = nullptr;
    int gcmt = 0;  // registry ref of the metatable with __gc

    void SetUp() override {
        g_finalized.clear();
        g_warnings.clear();
        // Recording is off so the call log does not grow in long tests. TearDown still checks the
        // balance.
        rec.recording = false;
        L = lua_newstate(gc_recording_alloc, &rec);
        ASSERT_NE(L, nullptr);
        if (GetParam() == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
        else lua_gc(L, LUA_GCINC, 0, 0, 0);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, record_gc);
        lua_setfield(L, -2, "__gc");
        // The metatable with __gc lives in the registry under "gcmt", so every finalizable object
        // shares one live metatable.
        lua_setfield(L, LUA_REGISTRYINDEX, "gcmt");
    }
    void TearDown() override {
        if (L) lua_close(L);
        EXPECT_EQ(rec.balance, 0);
    }
    void collect() { lua_gc(L, LUA_GCCOLLECT); }
    // Push a table {id = id} whose metatable finalizes it.
    void push_finobj(int id, bool with_mt = true) {
        lua_createtable(L, 0, 2);
        lua_pushinteger(L, id);
        lua_setfield(L, -2, "id");
        if (with_mt) set_gcmt(-1);
    }
    void set_gcmt(int idx) {
        // Made absolute first because the getfield below pushes a value, which would shift a
        // relative index such as -1.
        idx = lua_absindex(L, idx);
        lua_getfield(L, LUA_REGISTRYINDEX, "gcmt");
        lua_setmetatable(L, idx);
    }
    // Push a new table with the given mode, anchored in the registry as name.
    void push_weak(const char *name, const char *mode) {
        lua_createtable(L, 0, 0);
        lua_createtable(L, 0, 1);
        lua_pushstring(L, mode);
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        // The table is left on the stack and also anchored in the registry. Only the weakness of
        // its entries, not the table's own reachability, decides what survives.
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
    int count_entries(int idx) {
        idx = lua_absindex(L, idx);
        int n = 0;
        lua_pushnil(L);
        // lua_next pops the key and pushes the next key and value. Popping only the value keeps
        // the key for the next step.
        while (lua_next(L, idx)) {
            n++;
            lua_pop(L, 1);
        }
        return n;
    }
};

TEST_P(GcModes, WeakValuesDropCollectableValuesButKeepStrings) {
    push_weak("wv", "v");
    int wv = lua_gettop(L);
    lua_createtable(L, 0, 0);
    // Stored nowhere else, so the weak value is the table's only reference.
    lua_rawseti(L, wv, 1);  // unreachable table
    lua_pushstring(L, "a string is a value, not an object");
    lua_rawseti(L, wv, 2);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "anchor");
    lua_rawseti(L, wv, 3);  // reachable table
    lua_newuserdatauv(L, 16, 0);
    lua_setfield(L, wv, "ud");  // unreachable userdata
    lua_pushinteger(L, 42);
    lua_rawseti(L, wv, 4);
    collect();
    EXPECT_EQ(lua_rawgeti(L, wv, 1), LUA_TNIL);
    EXPECT_EQ(lua_rawgeti(L, wv, 2), LUA_TSTRING);
    EXPECT_EQ(lua_rawgeti(L, wv, 3), LUA_TTABLE);
    EXPECT_EQ(lua_rawgeti(L, wv, 4), LUA_TNUMBER);
    EXPECT_EQ(lua_getfield(L, wv, "ud"), LUA_TNIL);
    // Drops the values pushed by the rawgeti and getfield checks.
    lua_settop(L, wv);
    // Entries 2, 3 and 4 remain, while the dead table at 1 and "ud" are gone.
    EXPECT_EQ(count_entries(wv), 3);
}

TEST_P(GcModes, WeakKeysAndAllWeak) {
    push_weak("wk", "k");
    int wk = lua_gettop(L);
    push_weak("wkv", "kv");
    int wkv = lua_gettop(L);
    lua_createtable(L, 0, 0);
    lua_setfield(L, LUA_REGISTRYINDEX, "anchor");
    for (int t : {wk, wkv}) {
        lua_createtable(L, 0, 0);  // dead key
        lua_pushinteger(L, 1);
        lua_rawset(L, t);
        lua_getfield(L, LUA_REGISTRYINDEX, "anchor");  // live key
        lua_pushinteger(L, 2);
        lua_rawset(L, t);
        lua_pushstring(L, "str");  // string key
        lua_pushinteger(L, 3);
        lua_rawset(L, t);
        // This store reuses the anchor key, so it replaces the integer 2 stored above with a fresh
        // table. Each table ends up with only three entries.
        lua_getfield(L, LUA_REGISTRYINDEX, "anchor");  // live key, dead value
        lua_createtable(L, 0, 0);
        lua_rawset(L, t);
    }
    collect();
    // Weak keys keep the value of a live key.
    EXPECT_EQ(count_entries(wk), 2);
    lua_getfield(L, LUA_REGISTRYINDEX, "anchor");
    EXPECT_EQ(lua_rawget(L, wk), LUA_TTABLE);
    lua_pop(L, 1);
    // Weak both ways: the dead value goes too.
    EXPECT_EQ(count_entries(wkv), 1);
    lua_pushstring(L, "str");
    EXPECT_EQ(lua_rawget(L, wkv), LUA_TNUMBER);
}

TEST_P(GcModes, EphemeronChainsLiveOnlyThroughTheirKeys) {
    push_weak("eph", "k");
    int e = lua_gettop(L);
    const int n = 30;
    // Keys k[0..n-1]; e[k[i]] = k[i+1], e[k[n-1]] = a value table. Entries
    // are inserted in shuffled order so convergence needs several passes.
    lua_createtable(L, n + 1, 0);
    // keys[i+1] holds k[i], each a table carrying its own index in field i. There are n+1 tables
    // so the last link has a value.
    int keys = lua_gettop(L);
    for (int i = 0; i <= n; i++) {
        lua_createtable(L, 0, 1);
        lua_pushinteger(L, i);
        lua_setfield(L, -2, "i");
        lua_rawseti(L, keys, i + 1);
    }
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = i;
    // A fixed seed keeps the shuffled order the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        lua_rawgeti(L, keys, i + 1);
        lua_rawgeti(L, keys, i + 2);
        lua_rawset(L, e);
    }
    // An entry whose value refers back to its own key is garbage.
    lua_createtable(L, 0, 0);
    lua_createtable(L, 1, 0);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);
    // The key t is held only by its own value {t}, so in an ephemeron table the pair must be
    // collected.
    lua_rawset(L, e);
    // Keep only k[0].
    lua_rawgeti(L, keys, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "k0");
    // Drops the keys table. From here on, k[1]..k[n] are reachable only as values in e, reached
    // from k[0].
    lua_settop(L, e);
    collect();
    collect();
    // All n chain links survive, and the self-referencing entry is gone.
    EXPECT_EQ(count_entries(e), n);
    // Walk the chain: every link is intact.
    lua_checkstack(L, n + 2);
    lua_getfield(L, LUA_REGISTRYINDEX, "k0");
    for (int i = 0; i < n; i++) {
        // lua_rawget replaces the key on top with its value, and the pushvalue below copies that
        // value as the next key. The stack grows by one per link, which is why lua_checkstack asks
        // for n + 2 slots.
        ASSERT_EQ(lua_rawget(L, e), LUA_TTABLE) << i;
        lua_getfield(L, -1, "i");
        EXPECT_EQ(lua_tointeger(L, -1), i + 1);
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
    }
    lua_settop(L, e);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "k0");
    collect();
    // Without k[0], no key in the chain is reachable, so every entry goes.
    EXPECT_EQ(count_entries(e), 0);
}

TEST_P(GcModes, FinalizersRunInReverseOrderOfMarking) {
    // Created 1..4 but marked for finalization 3, 1, 4, 2.
    for (int id = 1; id <= 4; id++) push_finobj(id, false);
    int base = lua_gettop(L) - 4;
    // The registration order 3, 1, 4, 2 is what fixes the finalization order, not the creation
    // order 1..4.
    for (int id : {3, 1, 4, 2}) set_gcmt(base + id);
    // Setting the metatable again does not re-register.
    set_gcmt(base + 3);
    lua_settop(L, 0);
    collect();
    // The finalizers ran 2, 4, 1, 3, the reverse of that registration order. Object 3 kept its
    // original place despite the second set_gcmt.
    EXPECT_EQ(g_finalized, (std::vector<int>{2, 4, 1, 3}));
    collect();
    EXPECT_EQ(g_finalized.size(), 4u) << "each finalizer runs once";
}

TEST_P(GcModes, ResurrectionAndWeakTables) {
    push_weak("wv", "v");
    int wv = lua_gettop(L);
    push_weak("wk", "k");
    int wk = lua_gettop(L);
    // Object 7 has resurrect set and holds its own payload. It is put in wv as a value and in wk
    // as a key, so it reaches each table only through the weak side.
    push_finobj(7);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "resurrect");
    lua_pushstring(L, "payload kept alive by the resurrected object itself");
    lua_setfield(L, -2, "payload");
    lua_pushvalue(L, -1);
    lua_rawseti(L, wv, 1);
    lua_pushboolean(L, 1);
    lua_rawset(L, wk);
    collect();
    ASSERT_EQ(g_finalized, std::vector<int>{7});
    // Weak values are cleared before the finalizer runs; weak keys keep
    // the resurrected object until the next cycle.
    EXPECT_EQ(lua_rawgeti(L, wv, 1), LUA_TNIL);
    lua_pop(L, 1);
    // The wk entry survives this cycle because the finalizer made the key reachable again.
    EXPECT_EQ(count_entries(wk), 1);
    ASSERT_EQ(lua_getfield(L, LUA_REGISTRYINDEX, "resurrected"), LUA_TTABLE);
    lua_getfield(L, -1, "payload");
    EXPECT_STREQ(lua_tostring(L, -1), "payload kept alive by the resurrected object itself");
    lua_settop(L, wk);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "resurrected");
    collect();
    collect();
    // The resurrected object already ran its finalizer once and is not registered again, so
    // dropping it finalizes nothing.
    EXPECT_EQ(g_finalized.size(), 1u) << "no second finalization without a new metatable";
    EXPECT_EQ(count_entries(wk), 0);
}

TEST_P(GcModes, FinalizerErrorBecomesWarning) {
    lua_setwarnf(L, capture_warning, nullptr);
    push_finobj(1);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "fail");
    push_finobj(2);
    lua_settop(L, 0);
    collect();
    // Object 2, created last, runs first. Object 1's error does not stop it or the collection.
    EXPECT_EQ(g_finalized, (std::vector<int>{2, 1}));
    EXPECT_NE(g_warnings.find("__gc metamethod"), std::string::npos) << g_warnings;
    EXPECT_NE(g_warnings.find("boom"), std::string::npos) << g_warnings;
    // The failed finalizer leaves nothing on the caller's stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_P(GcModes, CloseRunsPendingFinalizersNewestFirst) {
    for (int id = 1; id <= 3; id++) {
        push_finobj(id);
        lua_setfield(L, LUA_REGISTRYINDEX, ("keep" + std::to_string(id)).c_str());
    }
    push_finobj(4);
    lua_close(L);
    // Cleared so TearDown does not close the state a second time. The balance is still checked
    // there.
    L = nullptr;
    // Close runs the finalizers of anchored objects too, newest first, whether they are reachable
    // or not.
    EXPECT_EQ(g_finalized, (std::vector<int>{4, 3, 2, 1}));
}

// Old objects pointing at young ones through every kind of store.
TEST_P(GcModes, OldObjectsKeepYoungReferents) {
    lua_createtable(L, 0, 0);  // holder
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "holder");
    // A userdata with one user value and a C closure with one nil upvalue give two more kinds of
    // old containers to store into.
    lua_newuserdatauv(L, 8, 1);
    lua_setfield(L, -2, "ud");
    lua_pushnil(L);
    lua_pushcclosure(L, [](lua_State *) { return 0; }, 1);
    lua_setfield(L, -2, "fn");
    lua_settop(L, 0);
    collect();
    collect();  // holder and its parts are old now in generational mode
    for (int round = 0; round < 40; round++) {
        lua_getfield(L, LUA_REGISTRYINDEX, "holder");
        int h = lua_gettop(L);
        // The tag is 46 bytes long, past the 40-byte short string limit seen in the allocation
        // tests.
        std::string tag = "round " + std::to_string(round) + " value, long enough to be a long string";
        // Every store gets its own new string object.
        auto push_tag = [&]() { lua_pushfstring(L, "%s", tag.c_str()); };
        push_tag();
        // The table store keeps every round's string. The user value, upvalue and metatable stores
        // below keep only the latest one.
        lua_rawseti(L, h, round + 1);  // table store (back barrier)
        lua_getfield(L, h, "ud");
        lua_createtable(L, 0, 0);
        push_tag();
        lua_setfield(L, -2, "v");
        lua_setiuservalue(L, -2, 1);  // user value store
        lua_pop(L, 1);
        lua_getfield(L, h, "fn");
        push_tag();
        // lua_setupvalue pops the value it stores, so only the closure remains to be popped.
        lua_setupvalue(L, -2, 1);  // closure upvalue store
        lua_pop(L, 1);
        lua_createtable(L, 0, 0);
        push_tag();
        lua_setfield(L, -2, "__name");
        // A new metatable is installed every round, which makes the previous one garbage.
        lua_setmetatable(L, h);  // metatable store
        lua_settop(L, 0);
        // A few collector steps run between the stores and the checks below, so a store the
        // collector failed to record would show up as a lost string.
        for (int k = 0; k < 3; k++) lua_gc(L, LUA_GCSTEP, 0);
        // Churn so collections really happen.
        for (int k = 0; k < 200; k++) lua_createtable(L, 4, 0), lua_pop(L, 1);
        lua_getfield(L, LUA_REGISTRYINDEX, "holder");
        h = lua_gettop(L);
        // Checks every earlier round too, since older strings sit in an object that has aged
        // further.
        for (int r = 0; r <= round; r++) {
            lua_rawgeti(L, h, r + 1);
            std::string want = "round " + std::to_string(r) + " value, long enough to be a long string";
            ASSERT_STREQ(lua_tostring(L, -1), want.c_str());
            lua_pop(L, 1);
        }
        lua_getfield(L, h, "ud");
        lua_getiuservalue(L, -1, 1);
        lua_getfield(L, -1, "v");
        ASSERT_STREQ(lua_tostring(L, -1), tag.c_str());
        lua_getfield(L, h, "fn");
        lua_getupvalue(L, -1, 1);
        ASSERT_STREQ(lua_tostring(L, -1), tag.c_str());
        lua_getmetatable(L, h);
        lua_getfield(L, -1, "__name");
        ASSERT_STREQ(lua_tostring(L, -1), tag.c_str());
        lua_settop(L, 0);
    }
}

// Many objects of every kind, linked and unlinked at random while the
// collector runs with a short pause; every reachable node must stay intact.
TEST_P(GcModes, RandomMutationKeepsReachableGraphIntact) {
    // A pause of 100 and a step multiplier of 400 make cycles start soon and advance fast, so
    // marking overlaps the mutations.
    lua_gc(L, LUA_GCSETPAUSE, 100);
    lua_gc(L, LUA_GCSETSTEPMUL, 400);
    // Seeding with the mode gives each mode its own reproducible sequence.
    std::mt19937 rng(12345 + GetParam());
    const int roots = 64, threads = 4;
    lua_createtable(L, roots, 0);
    lua_setfield(L, LUA_REGISTRYINDEX, "roots");
    std::vector<lua_State *> ths;
    lua_createtable(L, threads, 0);
    for (int i = 0; i < threads; i++) {
        // The threads are anchored through the "threads" table, so values parked on their stacks
        // stay reachable.
        ths.push_back(lua_newthread(L));
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, "threads");
    push_weak("weak", "k");
    lua_pop(L, 1);
    int next_id = 1;
    auto make_node = [&]() {
        int id = next_id++;
        lua_createtable(L, 2, 3);
        lua_pushinteger(L, id);
        lua_setfield(L, -2, "id");
        lua_pushfstring(L, "node-%d", id);
        lua_setfield(L, -2, "name");
        // Every fifth node gets a userdata holding its id, with "ud-id" as its user value. Every
        // seventh node gets the finalizer metatable, which only records its id because these nodes
        // have no resurrect or fail fields.
        if (id % 5 == 0) {
            int *p = (int *)lua_newuserdatauv(L, sizeof(int), 1);
            *p = id;
            lua_pushfstring(L, "ud-%d", id);
            lua_setiuservalue(L, -2, 1);
            lua_setfield(L, -2, "ud");
        }
        if (id % 7 == 0) set_gcmt(-1);
    };
    // Verifies that a node's name and userdata still match its id. seen stops it from checking a
    // node twice when it is reachable along more than one path.
    auto check_node = [&](int idx, std::vector<const void *> &seen) {
        idx = lua_absindex(L, idx);
        if (lua_type(L, idx) != LUA_TTABLE) return;
        const void *p = lua_topointer(L, idx);
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) return;
        seen.push_back(p);
        lua_getfield(L, idx, "id");
        int id = (int)lua_tointeger(L, -1);
        lua_getfield(L, idx, "name");
        ASSERT_EQ(std::string(lua_tostring(L, -1)), "node-" + std::to_string(id));
        lua_pop(L, 2);
        if (lua_getfield(L, idx, "ud") == LUA_TUSERDATA) {
            EXPECT_EQ(*(int *)lua_touserdata(L, -1), id);
            lua_getiuservalue(L, -1, 1);
            ASSERT_EQ(std::string(lua_tostring(L, -1)), "ud-" + std::to_string(id));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    };
    for (int step = 0; step < 3000; step++) {
        lua_getfield(L, LUA_REGISTRYINDEX, "roots");
        int r = lua_gettop(L);
        int op = (int)(rng() % 6);
        int slot = (int)(rng() % roots) + 1;
        if (op == 0) {  // new node into a root
            make_node();
            lua_rawseti(L, r, slot);
        } else if (op == 1) {  // new node linked from an existing one
            if (lua_rawgeti(L, r, slot) == LUA_TTABLE) {
                make_node();
                // Links go only into slots 1 and 2 of a root node, which matches the two children
                // the periodic check visits.
                lua_rawseti(L, -2, (lua_Integer)(rng() % 2) + 1);
            }
            lua_pop(L, 1);
        } else if (op == 2) {  // drop a root
            lua_pushnil(L);
            lua_rawseti(L, r, slot);
        } else if (op == 3) {  // park a node on a thread's stack only
            lua_State *th = ths[rng() % threads];
            make_node();
            lua_xmove(L, th, 1);
            // Keeps each thread stack at eight values by dropping the oldest from the bottom.
            if (lua_gettop(th) > 8) lua_remove(th, 1);
        } else if (op == 4) {  // weak-key entry
            lua_getfield(L, LUA_REGISTRYINDEX, "weak");
            if (lua_rawgeti(L, r, slot) == LUA_TTABLE) {
                make_node();
                // With roots, weak, the key node and the new node on the stack, -3 is the weak
                // table. The new node lives only while its root key does.
                lua_rawset(L, -3);
            } else {
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        } else {
            lua_gc(L, LUA_GCSTEP, 0);
        }
        lua_settop(L, 0);
        // Every 250 steps, including step 0, the whole reachable graph is walked and checked.
        if (step % 250 == 0) {
            std::vector<const void *> seen;
            lua_getfield(L, LUA_REGISTRYINDEX, "roots");
            for (int i = 1; i <= roots; i++) {
                if (lua_rawgeti(L, 1, i) == LUA_TTABLE) {
                    check_node(-1, seen);
                    for (int c = 1; c <= 2; c++) {
                        lua_rawgeti(L, -1, c);
                        check_node(-1, seen);
                        lua_pop(L, 1);
                    }
                }
                lua_pop(L, 1);
            }
            for (lua_State *th : ths)
                for (int i = 1; i <= lua_gettop(th); i++) {
                    // Copies the value before moving it to L, so the thread's own stack is left
                    // unchanged.
                    lua_pushvalue(th, i);
                    lua_xmove(th, L, 1);
                    check_node(-1, seen);
                    lua_pop(L, 1);
                }
            lua_getfield(L, LUA_REGISTRYINDEX, "weak");
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                check_node(-1, seen);
                check_node(-2, seen);
                lua_pop(L, 1);
            }
            lua_settop(L, 0);
            // The collector's byte count must match the recorder's view of live memory at every
            // checkpoint.
            EXPECT_EQ(gc_count_bytes(L), rec.live_bytes());
        }
    }
    collect();
    EXPECT_EQ(gc_count_bytes(L), rec.live_bytes());
}

INSTANTIATE_TEST_SUITE_P(Modes, GcModes, ::testing::Values(LUA_GCINC, LUA_GCGEN),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // Names the instances after the mode, so a failure shows which
                             // collector mode it came from.
                             return std::string(i.param == LUA_GCGEN ? "generational" : "incremental");
                         });

TEST(GcOptions, ParametersModesAndCounts) {
    gc_recorder rec;
    rec.recording = false;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING), 1);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 150), 200);
    // Parameters are held divided by 4. For example, 150 is stored as 37 and read back as 148,
    // while 200 and the step multipliers 100 and 300 come back exactly.
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 148) << "held divided by 4";
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 100);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 100), 300);
    // Switching modes returns the previous mode, so each pair of calls first changes the mode and
    // then confirms it.
    EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0, 0), LUA_GCINC);
    EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0, 0), LUA_GCGEN);
    EXPECT_EQ(lua_gc(L, LUA_GCINC, 0, 0, 0), LUA_GCGEN);
    EXPECT_EQ(lua_gc(L, LUA_GCINC, 0, 0, 0), LUA_GCINC);
    // The raw fields hold the stored values, such as 200 / 4 = 50 and 100 / 4 = 25.
    EXPECT_EQ(G(L)->gc.gcpause, 50);
    EXPECT_EQ(G(L)->gc.gcstepmul, 25);
    EXPECT_EQ(G(L)->gc.gcstepsize, 13);
    EXPECT_EQ(G(L)->gc.genminormul, 20);
    EXPECT_EQ(G(L)->gc.genmajormul, 25);
    // Option codes that select no option return -1.
    EXPECT_EQ(lua_gc(L, 8), -1);
    EXPECT_EQ(lua_gc(L, 99), -1);

    // Stopped: garbage piles up, nothing is freed.
    lua_gc(L, LUA_GCSTOP);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING), 0);
    rec.recording = true;
    for (int i = 0; i < 2000; i++) lua_createtable(L, 8, 0), lua_pop(L, 1);
    // While the collector is stopped, the 2000 dropped tables are only piled up, and no call frees
    // a block.
    for (auto &c : rec.calls) EXPECT_NE(c.nsize, 0u) << "no frees while stopped";
    size_t piled = gc_count_bytes(L);
    EXPECT_EQ(piled, rec.live_bytes());
    rec.recording = false;
    lua_gc(L, LUA_GCRESTART);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING), 1);
    // A big step finishes a cycle and says so.
    int ended = 0;
    // A large step size is repeated until lua_gc reports a finished cycle with 1. At most ten
    // tries are allowed.
    for (int i = 0; i < 10 && !ended; i++) ended = lua_gc(L, LUA_GCSTEP, 100000);
    EXPECT_EQ(ended, 1);
    lua_gc(L, LUA_GCCOLLECT);
    // The full collection frees most of the piled garbage, leaving under a quarter of it.
    EXPECT_LT(gc_count_bytes(L), piled / 4);
    EXPECT_EQ(gc_count_bytes(L), rec.live_bytes());
    lua_close(L);
    EXPECT_EQ(rec.balance, 0);
}

TEST(GcOptions, StringTableShrinksAfterCollection) {
    gc_recorder rec;
    lua_State *L = lua_newstate(gc_recording_alloc, &rec);
    ASSERT_NE(L, nullptr);
    int initial = G(L)->strt.size;
    lua_gc(L, LUA_GCSTOP);
    // Short strings like "s0".."s4999" are interned, so the string table must grow to hold them
    // while nothing is collected.
    for (int i = 0; i < 5000; i++) lua_pushfstring(L, "s%d", i), lua_pop(L, 1);
    int peak = G(L)->strt.size;
    EXPECT_GE(peak, 4096);
    lua_gc(L, LUA_GCRESTART);
    for (int i = 0; i < 12; i++) lua_gc(L, LUA_GCCOLLECT);
    EXPECT_LT(G(L)->strt.size, peak);
    // Repeated collections shrink the table, but never below half its initial size.
    EXPECT_GE(G(L)->strt.size, initial / 2);
    // Halving stops once a quarter of the buckets are in use.
    EXPECT_GE(G(L)->strt.nuse, G(L)->strt.size / 4);
    lua_close(L);
    EXPECT_EQ(rec.balance, 0);
}

}  // namespace

namespace {

// Steady churn over a fixed live set: the collector keeps up by itself, in
// both modes, so memory stays within a small multiple of what is live.
TEST(GcPacing, ChurnStaysBoundedInBothModes) {
    for (int mode : {LUA_GCINC, LUA_GCGEN}) {
        SCOPED_TRACE(mode == LUA_GCGEN ? "generational" : "incremental");
        gc_recorder rec;
        rec.recording = false;
        lua_State *L = lua_newstate(gc_recording_alloc, &rec);
        ASSERT_NE(L, nullptr);
        if (mode == LUA_GCGEN) lua_gc(L, LUA_GCGEN, 0, 0);
        else lua_gc(L, LUA_GCINC, 0, 0, 0);
        // The live set is a 2000-entry array at stack index 1, with each entry an 8-slot table.
        lua_createtable(L, 2000, 0);
        for (int i = 1; i <= 2000; i++) {
            lua_createtable(L, 8, 0);
            lua_rawseti(L, 1, i);
        }
        lua_gc(L, LUA_GCCOLLECT);
        size_t live = rec.live_bytes();
        // The peak is reset to the live size, so it reflects only the churn phase below.
        rec.peak = live;
        size_t churned = 0;
        for (int i = 0; churned < 40 * live; i++) {
            lua_createtable(L, 16, 0);
            lua_pop(L, 1);
            // Each dropped table is counted at its charge of 56 plus 16 per array slot, which is
            // 312 for 16 slots.
            churned += 56 + 16 * 16;
            if (i % 100 == 0) {  // some turnover of the live set too
                lua_createtable(L, 8, 0);
                // Every hundredth iteration replaces one live entry, so some old live objects also
                // die during the churn.
                lua_rawseti(L, 1, i / 100 % 2000 + 1);
            }
        }
        // A peak under four times the live size shows the collector kept pace without any explicit
        // collection during the churn.
        EXPECT_LT(rec.peak, 4 * live);
        EXPECT_GT(rec.peak, live);
        lua_close(L);
        EXPECT_EQ(rec.balance, 0);
    }
}

}  // namespace
