// String-keyed hash table with open addressing over a fixed power-of-two
// number of slots. Keys and values are copied into two append-only byte
// stores; a lookup visits up to 32 slots and never stops at an empty one,
// so deleting an entry never hides another.
#pragma once
#include <cstdint>

struct buffer;

constexpr int HTABLE_PROBES = 32;

struct htable {
    uint32_t slots;       // power of two
    uint32_t items;
    int32_t* key_at;      // offset of the key text in keys, -1 for an empty slot
    int32_t* value_at;    // offset of the value bytes in values
    buffer* keys;         // u32 length, bytes, NUL; per stored key
    buffer* values;       // u32 length, bytes, NUL; per stored value
};

htable* create_htable(uint32_t n);  // NULL unless n is a power of two
void destroy_htable(htable* t);     // NULL accepted

uint32_t htable_hash(const char* key);

// The stored value (valid until the next insert), its length through
// length_out when given; NULL and 0 when absent.
const uint8_t* htable_get(htable* t, const char* key, int* length_out);
// 0 stored or replaced; 1 when all 32 probe slots hold other keys.
int htable_insert_failable(htable* t, const char* key, const void* value, int length);
void htable_insert(htable* t, const char* key, const void* value, int length);
void htable_insert_str(htable* t, const char* key, const char* text);
// 1 when the key was there (its slot is cleared), else 0.
int htable_delete(htable* t, const char* key);
