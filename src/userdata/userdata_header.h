// The typed-array record: a header followed by the elements inline,
// row-major, little-endian, starting on an 8-byte boundary.
#pragma once
#include <cstddef>
#include <cstdint>

struct userdata_header {
    uint8_t type;    // element type code (userdata_type) in the low 5 bits: read it with userdata_elem_type
    uint8_t dims;    // 1 or 2
    uint32_t width;  // elements per row
    uint32_t height; // rows; 1 for a 1-D array
    uint32_t depth;  // always 1
};
static_assert(sizeof(userdata_header) == 16, "elements start 16 bytes into the block");

// Element type codes: bits 0-2 log2 of the width in bits, bit 3 signed, bit 4 float.
enum userdata_type : uint8_t {
    UTYPE_U8 = 3,
    UTYPE_I16 = 12,
    UTYPE_I32 = 13,
    UTYPE_I64 = 14,
    UTYPE_F64 = 22,
};

// The element type code held in a stored type byte: its low 5 bits (bits 5-7
// are not part of the code). Every reader of a record's type goes through these.
constexpr uint8_t utype_code(uint8_t stored) { return stored & 31; }
inline uint8_t userdata_elem_type(const userdata_header* u) { return utype_code(u->type); }
inline bool userdata_is_type(const userdata_header* u, uint8_t code) { return userdata_elem_type(u) == code; }
inline bool userdata_same_type(const userdata_header* a, const userdata_header* b) {
    return userdata_elem_type(a) == userdata_elem_type(b);
}

constexpr size_t USERDATA_MAX_BYTES = 16u * 1024 * 1024;

// Bytes per element of a type code.
constexpr uint32_t utype_elem_bytes(uint8_t type) { return 1u << (((type & 7) - 3) & 7); }

inline uint8_t* userdata_data(userdata_header* u) { return reinterpret_cast<uint8_t*>(u + 1); }
inline const uint8_t* userdata_data(const userdata_header* u) { return reinterpret_cast<const uint8_t*>(u + 1); }

// Element count in 32 bits, as every reader computes it.
inline uint32_t userdata_count(const userdata_header* u) { return u->width * u->height * u->depth; }

// A bitmap is a 2-D u8 array.
inline bool userdata_is_bitmap(const userdata_header* u) { return userdata_is_type(u, UTYPE_U8) && u->dims == 2; }

// Whether a record still has the shape it had in `before`. An allocation can
// run finalizers, and a finalizer can reshape a record in place (mutate):
// code that sized its work before an allocation checks this after it.
inline bool userdata_same_shape(const userdata_header& before, const userdata_header* u) {
    return before.type == u->type && before.dims == u->dims && before.width == u->width &&
           before.height == u->height && before.depth == u->depth;
}
