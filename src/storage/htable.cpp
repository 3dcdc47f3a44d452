// String-keyed hash table with open addressing: insert, find and remove.
#include "storage/htable.h"

#include <cstdlib>
#include <cstring>

#include "base/buffer.h"

namespace {

// Passed to create_buffer_2 for both byte stores the table creates.
constexpr int HTABLE_TAG = 40;

// Appends a u32 length, the bytes and a NUL; returns the offset of the bytes.
int32_t store_bytes(buffer* b, const void* data, int length) {
    // The write position is moved to the end first, so every record is appended after the earlier
    // ones even if a read moved pos; old records are never overwritten, which keeps the offsets
    // held in key_at and value_at pointing at their bytes.
    b->pos = b->len;
    bwrite_uint32((uint32_t)length, b);
    int32_t at = b->pos;
    bwrite(data, 1, length, b);
    bwrite_uint8(0, b);
    return at;
}

// Only meaningful while key_at[slot] is not -1; the stored key ends in the NUL that store_bytes
// adds.
inline const char* key_text(const htable* t, uint32_t slot) { return (const char*)t->keys->data + t->key_at[slot]; }

}  // namespace

uint32_t htable_hash(const char* key) {
    uint32_t h = 0xCAFEF00Du;
    for (const unsigned char* p = (const unsigned char*)key; *p; p++) {
        // Each byte is sign-extended first, so bytes above 0x7F mix in as large 32-bit values; an
        // empty key returns the start value unchanged.
        uint32_t c = (uint32_t)(int32_t)(int8_t)*p;  // the byte as a signed value
        uint32_t t = c * (h ^ 0xF1378C35u);
        // The next line turns this logical shift into an arithmetic one: when bit 31 of t is set,
        // the 15 top bits the shift emptied are filled with ones.
        uint32_t shifted = t >> 15;
        if (t & 0x80000000u) shifted |= 0xFFFE0000u;  // shift keeps the sign
        h = shifted ^ t;
    }
    return h;
}

htable* create_htable(uint32_t n) {
    // Slot indices are taken with a mask of slots - 1, which only covers every slot when slots is
    // a power of two.
    if (n == 0 || (n & (n - 1)) != 0) return nullptr;
    htable* t = (htable*)calloc(1, sizeof(htable));
    t->slots = n;
    t->key_at = (int32_t*)malloc(sizeof(int32_t) * n);
    t->value_at = (int32_t*)malloc(sizeof(int32_t) * n);
    // -1 in key_at marks an empty slot; value_at is set alike, though only key_at is tested.
    for (uint32_t i = 0; i < n; i++) t->key_at[i] = t->value_at[i] = -1;
    // Each store starts at n * 8 bytes and grows as records are appended.
    t->keys = create_buffer_2((int64_t)n * 8, HTABLE_TAG);
    t->values = create_buffer_2((int64_t)n * 8, HTABLE_TAG);
    return t;
}

void destroy_htable(htable* t) {
    if (!t) return;
    free(t->key_at);
    free(t->value_at);
    destroy_buffer(t->keys);
    destroy_buffer(t->values);
    free(t);
}

namespace {

// Slot holding the key, or -1.
int64_t find_slot(const htable* t, const char* key) {
    const uint32_t mask = t->slots - 1;
    uint32_t s = htable_hash(key) & mask;
    // The step lies in 1..32 and comes from the home slot; with 64 slots and a hash whose low 6
    // bits give 37, the step is (37 & 31) + 1 = 6 and the probes visit 37, 43, 49, 55, 61, 3, and
    // so on.
    const uint32_t step = (s & 31) + 1;
    // All 32 positions are visited without stopping at an empty slot, so a cleared slot in the
    // chain never ends a search early.
    for (int i = 0; i < HTABLE_PROBES; i++) {
        if (t->key_at[s] >= 0 && strcmp(key_text(t, s), key) == 0) return s;
        s = (s + step) & mask;
    }
    return -1;
}

}  // namespace

const uint8_t* htable_get(htable* t, const char* key, int* length_out) {
    // Cleared first so callers see 0 on every path that returns NULL.
    if (length_out) *length_out = 0;
    if (!t || !key) return nullptr;
    int64_t s = find_slot(t, key);
    if (s < 0) return nullptr;
    const uint8_t* v = t->values->data + t->value_at[s];
    if (length_out) {
        uint32_t n;
        // store_bytes put the u32 length in the 4 bytes just before the value; memcpy reads it at
        // any alignment.
        memcpy(&n, v - 4, 4);
        *length_out = (int)n;
    }
    return v;
}

int htable_insert_failable(htable* t, const char* key, const void* value, int length) {
    if (!t || !key) return 1;
    if (length < 0) length = 0;
    const uint32_t mask = t->slots - 1;
    uint32_t s = htable_hash(key) & mask;
    const uint32_t step = (s & 31) + 1;
    int64_t free_slot = -1;
    // The whole probe sequence is scanned even after a free slot is seen, since the key may sit
    // further along after a delete; the first free slot is kept for a new key.
    for (int i = 0; i < HTABLE_PROBES; i++) {
        if (t->key_at[s] < 0) {
            if (free_slot < 0) free_slot = s;
        } else if (strcmp(key_text(t, s), key) == 0) {
            // Replacing appends fresh value bytes; the old ones stay in the store unreferenced, so
            // the values store only grows.
            t->value_at[s] = store_bytes(t->values, value, length);
            return 0;
        }
        s = (s + step) & mask;
    }
    // All 32 positions hold other keys: nothing in the table changes.
    if (free_slot < 0) return 1;
    t->items++;
    t->key_at[free_slot] = store_bytes(t->keys, key, (int)strlen(key));
    t->value_at[free_slot] = store_bytes(t->values, value, length);
    return 0;
}

// Drops the failure result; callers that must know use htable_insert_failable.
void htable_insert(htable* t, const char* key, const void* value, int length) {
    (void)htable_insert_failable(t, key, value, length);
}

void htable_insert_str(htable* t, const char* key, const char* text) {
    // A NULL text is stored as an empty value.
    htable_insert(t, key, text, text ? (int)strlen(text) : 0);
}

int htable_delete(htable* t, const char* key) {
    if (!t || !key) return 0;
    int64_t s = find_slot(t, key);
    if (s < 0) return 0;
    // Only the slot is cleared; the key and value bytes stay in the stores.
    t->key_at[s] = t->value_at[s] = -1;
    t->items--;
    return 1;
}
