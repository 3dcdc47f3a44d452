// Deltas: making and applying the op lists that rebuild a file from another.
#include "storage/diff.h"

#include <array>
#include <cstring>

#include <lz4.h>

#include "base/buffer.h"
#include "storage/storage_env.h"

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

constexpr uint32_t LOOKUP_SIZE = 32768;
constexpr uint32_t LOOKUP_EMPTY = 0xFFFFFFFFu;
// Source positions indexed by hash_at, one slot per 15-bit hash; one table serves every call, so
// generate_raw_diff empties it first and keeps only the first indexed position for each hash.
uint32_t lookup[LOOKUP_SIZE];

// Mixes bytes 0 and 3 of the four at p and masks to 15 bits, so the result always indexes lookup;
// callers hash only where at least 31 bytes remain.
inline uint32_t hash_at(const uint8_t* p) { return (((uint32_t)p[3] * 64 + p[0]) * 627) & 0x7FFF; }

inline uint32_t load_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Lengths up to 254 take one byte; 255 is an escape followed by a 4-byte length, so 254 costs 1
// byte and 255 costs 5. read_len reads the same form back.
inline void write_len(buffer* b, uint32_t n) {
    if (n <= 254) {
        bwrite_uint8((uint8_t)n, b);
    } else {
        bwrite_uint8(255, b);
        bwrite_uint32(n, b);
    }
}

// Reads an op length; false when it runs past the end.
inline bool read_len(const uint8_t* raw, size_t raw_len, size_t& at, uint32_t& n) {
    if (at >= raw_len) return false;
    uint8_t c = raw[at++];
    if (c != 255) {
        n = c;
        return true;
    }
    if (raw_len - at < 4) return false;
    n = load_u32(raw + at);
    at += 4;
    return true;
}

}  // namespace

uint32_t crc32b(const uint8_t* data, int64_t length) {
    if (length <= 0 || !data) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (int64_t i = 0; i < length; i++) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Counts the leading bytes a and b share, bounded by the shorter remainder; eight bytes are
// compared per step, then the tail one by one.
int64_t find_match_len(const uint8_t* a, const uint8_t* b, const uint8_t* a_end, const uint8_t* b_end) {
    int64_t n = a_end - a;
    if (b_end - b < n) n = b_end - b;
    int64_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        // Trailing zero bits of x ^ y over 8 give the first differing byte when words load
        // little-endian: words differing first in byte 2 give ctz 16 to 23, so i + 2.
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
        i += 8;
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

buffer* generate_raw_diff(const uint8_t* src, int64_t slen, const uint8_t* tgt, int64_t tlen) {
    if (slen < 0) slen = 0;
    if (tlen < 0) tlen = 0;
    // Larger lengths are refused so every length and offset fits the 32-bit fields of the op list.
    if (slen > 0x7FFFFFF0 || tlen > 0x7FFFFFF0) return nullptr;
    for (uint32_t i = 0; i < LOOKUP_SIZE; i++) lookup[i] = LOOKUP_EMPTY;

    buffer* out = create_buffer_2(tlen / 4 + 64, 0);
    // The 12-byte header (DIFF_RAW_HEADER) that apply_diff checks before and after running the
    // ops.
    bwrite_uint32((uint32_t)tlen, out);
    bwrite_uint32(crc32b(src, slen), out);
    bwrite_uint32(crc32b(tgt, tlen), out);

    // Sources are indexed every 4 bytes for targets under 32768 bytes, else every tlen/8192 bytes:
    // a 1048576-byte target indexes every 128th position. Only positions with at least 32 bytes
    // left are hashed.
    const int64_t step = tlen > 32767 ? (tlen >> 13) : 4;
    if (slen > 31) {
        for (int64_t p = 0; p < slen - 31; p += step) {
            uint32_t h = hash_at(src + p);
            if (lookup[h] == LOOKUP_EMPTY) lookup[h] = (uint32_t)p;
        }
    }

    int64_t p = 0, lit_start = 0;
    bool ended_by_copy = false;
    while (p < tlen) {
        int64_t best_len = 0, best_off = 0;
        // Each target position first tries the same offset in the source, which finds in-place
        // edits without the hash, then the hashed candidate; the longer match wins.
        if (p < slen) {
            best_len = find_match_len(src + p, tgt + p, src + slen, tgt + tlen);
            best_off = p;
        }
        if (tlen - p >= 31) {
            uint32_t q = lookup[hash_at(tgt + p)];
            if (q != LOOKUP_EMPTY) {
                int64_t l = find_match_len(src + q, tgt + p, src + slen, tgt + tlen);
                if (l > best_len) {
                    best_len = l;
                    best_off = q;
                }
            }
        }
        // Matches under 8 bytes stay in the literal run. Ops alternate literal then copy, so each
        // copy follows its literal length, 0 when two copies meet; a copy is a length and a 4-byte
        // offset.
        if (best_len >= 8) {
            write_len(out, (uint32_t)(p - lit_start));
            bwrite(tgt + lit_start, 1, p - lit_start, out);
            write_len(out, (uint32_t)best_len);
            bwrite_uint32((uint32_t)best_off, out);
            p += best_len;
            lit_start = p;
            // A 100-byte target equal to the source gives literal length 0, then a copy of 100
            // from offset 0, and no trailing literal.
            if (p == tlen) ended_by_copy = true;
        } else {
            p++;
        }
    }
    // An empty target writes only the header; otherwise the list ends with a literal unless the
    // last op was a copy.
    if (tlen > 0 && !ended_by_copy) {
        write_len(out, (uint32_t)(tlen - lit_start));
        bwrite(tgt + lit_start, 1, tlen - lit_start, out);
    }
    return out;
}

buffer* generate_diff(const uint8_t* src, int64_t slen, const uint8_t* tgt, int64_t tlen) {
    buffer* raw = generate_raw_diff(src, slen, tgt, tlen);
    if (!raw) return nullptr;
    int bound = LZ4_compressBound(raw->len);
    buffer* out = create_buffer_2((int64_t)bound + DIFF_WRAP_HEADER, 0);
    bwrite("dst", 1, 4, out);  // the literal's NUL is the fourth byte
    bwrite_uint32((uint32_t)raw->len, out);
    // LZ4 writes straight into out->data past the 8-byte header, so the buffer must hold header
    // plus bound before the call.
    ballocate(out, (int64_t)bound + DIFF_WRAP_HEADER);
    int n = LZ4_compress_fast((const char*)raw->data, (char*)out->data + DIFF_WRAP_HEADER, raw->len, bound, 1);
    destroy_buffer(raw);
    if (n <= 0) {
        destroy_buffer(out);
        return nullptr;
    }
    out->len = out->pos = (int32_t)(DIFF_WRAP_HEADER + n);
    return out;
}

buffer* apply_diff(const uint8_t* src, int64_t slen, const uint8_t* delta, int64_t dlen) {
    if (!delta || dlen < 0) return nullptr;
    if (!src || slen < 0) slen = 0;

    // A delta starting with "dst\0" is unpacked first; any other bytes are read as a raw op list.
    const bool wrapped = dlen >= 4 && memcmp(delta, "dst", 4) == 0;
    const uint8_t* raw = delta;
    size_t raw_len = (size_t)dlen;
    buffer* unpacked = nullptr;
    if (wrapped) {
        if (dlen < (int64_t)DIFF_WRAP_HEADER) return nullptr;
        uint32_t want = load_u32(delta + 4);
        int64_t packed = dlen - (int64_t)DIFF_WRAP_HEADER;
        // LZ4 expands at most about 255 to 1; a larger claim is corrupt.
        if (want < DIFF_RAW_HEADER || want > 0x7FFFFFF0u || (int64_t)want > packed * 256 + 64) return nullptr;
        if (packed > 0x7FFFFFFF) return nullptr;
        unpacked = create_buffer_2(want, 0);
        int n = LZ4_decompress_safe((const char*)delta + DIFF_WRAP_HEADER, (char*)unpacked->data, (int)packed, (int)want);
        // A negative n (an LZ4 error) or a result shorter than the raw header fails.
        if (n < (int)DIFF_RAW_HEADER) {
            destroy_buffer(unpacked);
            return nullptr;
        }
        raw = unpacked->data;
        raw_len = (size_t)n;
    }
    if (raw_len < DIFF_RAW_HEADER) return nullptr;

    buffer* out = nullptr;
    const uint32_t target_len = load_u32(raw);
    const uint32_t src_crc = load_u32(raw + 4);
    const uint32_t tgt_crc = load_u32(raw + 8);
    size_t at = DIFF_RAW_HEADER;
    bool literal = true;
    bool ok = true;

    // A source other than the one the delta was made from is refused before any op runs.
    if (crc32b(src, slen) != src_crc) {
        storage_logf("** apply_delta: failed src crc (dst marker: %d)\n", wrapped ? 1 : 0);
        ok = false;
    } else if (target_len > 0x7FFFFFF0u) {
        ok = false;
    }
    if (ok) {
        // Start no larger than the bytes the ops could possibly produce.
        int64_t first = target_len;
        // target_len comes from the delta itself: a claim of 2 GB with a 100-byte op list and a
        // 1000-byte source starts at 1100 bytes.
        if (first > (int64_t)raw_len + slen) first = (int64_t)raw_len + slen;
        out = create_buffer_2(first, 0);
    }
    // The first op is a literal (a length, then that many bytes), the next a copy (a length, then
    // a 4-byte source offset), and so on; the list may end after either.
    while (ok && at < raw_len) {
        uint32_t n;
        if (!read_len(raw, raw_len, at, n)) {
            ok = false;
            break;
        }
        // The sum is taken in 64 bits so a huge n can not wrap past the target_len check; the
        // copy's source range is checked the same way.
        if ((uint64_t)out->len + n > target_len) {
            ok = false;
            break;
        }
        if (literal) {
            if (raw_len - at < n) {
                ok = false;
                break;
            }
            bwrite(raw + at, 1, n, out);
            at += n;
        } else {
            if (raw_len - at < 4) {
                ok = false;
                break;
            }
            uint32_t off = load_u32(raw + at);
            at += 4;
            if ((uint64_t)off + n > (uint64_t)slen) {
                ok = false;
                break;
            }
            bwrite(src + off, 1, n, out);
        }
        literal = !literal;
    }
    // Length and CRC must both match the header; the returned buffer's read position is then reset
    // to 0.
    if (ok && ((uint32_t)out->len != target_len || crc32b(out->data, out->len) != tgt_crc)) {
        storage_logf("** apply_delta: result does not match the target\n");
        ok = false;
    }
    destroy_buffer(unpacked);
    if (!ok) {
        destroy_buffer(out);
        return nullptr;
    }
    out->pos = 0;
    return out;
}
