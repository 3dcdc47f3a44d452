// Byte codecs of storage: hashes, base64, deltas, hash table, fxa, fxu and
// the listing order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "storage/diff.h"
#include "storage/fxa.h"
#include "storage/fxu.h"
#include "storage/htable.h"
#include "storage/base64.h"
#include "storage/mmh3.h"
#include "storage/pdisk.h"

namespace {

using bytes = std::vector<uint8_t>;

// Copies the buffer's len bytes into a vector; a null buffer becomes an empty vector, so a failed
// call compares equal to empty output instead of crashing.
bytes buf_bytes(const buffer* b) { return b ? bytes(b->data, b->data + b->len) : bytes(); }

// Each byte is rng() % alphabet, so alphabet 4 gives only values 0..3, which makes highly
// repetitive data with many possible matches.
bytes random_bytes(std::mt19937& rng, size_t n, int alphabet = 256) {
    bytes v(n);
    for (auto& c : v) c = (uint8_t)(rng() % alphabet);
    return v;
}

// ---- MurmurHash3 ----------------------------------------------------------

// The published self-check: hash keys 0..i-1 with seed 256 - i, then hash the
// concatenated results with seed 0 and read the first four bytes.
uint32_t murmur_verification(void (*hash)(const void*, size_t, uint32_t, void*), int hash_bytes) {
    uint8_t key[256];
    // Holds the 256 per-key hashes back to back, hash_bytes each; key i hashes the first i bytes
    // of key, so i = 0 hashes an empty input with seed 256.
    std::vector<uint8_t> all((size_t)hash_bytes * 256);
    for (int i = 0; i < 256; i++) {
        key[i] = (uint8_t)i;
        hash(key, (size_t)i, (uint32_t)(256 - i), all.data() + (size_t)i * hash_bytes);
    }
    // Sized for the widest 128-bit output even when hash_bytes is 4, since the same buffer serves
    // all three variants.
    uint8_t final_hash[16];
    hash(all.data(), all.size(), 0, final_hash);
    // Assembles the first four bytes little-endian explicitly, so the result does not depend on
    // host byte order.
    return (uint32_t)final_hash[0] | ((uint32_t)final_hash[1] << 8) | ((uint32_t)final_hash[2] << 16) |
           ((uint32_t)final_hash[3] << 24);
}

TEST(Murmur3, PublishedCheckValues) {
    // The width argument must match each variant's output size, or the per-key results would
    // overlap or leave gaps in the concatenated input.
    EXPECT_EQ(murmur_verification(murmurhash3_x86_32, 4), 0xB0F57EE3u);
    EXPECT_EQ(murmur_verification(murmurhash3_x86_128, 16), 0xB3ECE62Au);
    EXPECT_EQ(murmur_verification(murmurhash3_x64_128, 16), 0x6384BA69u);
}

TEST(Murmur3, BlobNames) {
    // Room for 32 hex digits plus the terminating NUL.
    char name[33];
    murmurhash3_blob_name("", 0, name);
    EXPECT_STREQ(name, "00000000000000000000000000000000");
    const char* fox = "The quick brown fox jumps over the lazy dog";
    murmurhash3_blob_name(fox, strlen(fox), name);
    EXPECT_STREQ(name, "6c1b07bc7bbc4be347939ac4a93c437a");
}

// ---- base64 ---------------------------------------------------------------

std::string b64_encode(const bytes& in, size_t chunk) {
    // Reserves 8 bytes beyond base64_encoded_size for whatever the final flush writes; the string
    // is cut to the count actually written at the end.
    std::string out(base64_encoded_size(in.size()) + 8, '\0');
    base64_encodestate s;
    base64_init_encodestate(&s);
    size_t n = 0;
    // Feeds the input in pieces of at most chunk bytes that all share state s, so the encoder must
    // carry partial 3-byte groups across calls; e.g. 5 bytes with chunk 2 go in as 2, 2 and 1.
    for (size_t i = 0; i < in.size(); i += chunk) {
        size_t len = std::min(chunk, in.size() - i);
        n += base64_encode_block(in.data() + i, len, &out[n], &s);
    }
    // The block end flushes the one or two leftover bytes with padding; without it any length not
    // divisible by 3 would lose its tail.
    n += base64_encode_blockend(&out[n], &s);
    out.resize(n);
    return out;
}

bytes b64_decode(const std::string& in, size_t chunk) {
    // Every 4 input characters yield at most 3 bytes, and the extra 4 covers a trailing partial
    // group; e.g. "YWJj" reserves 7 and writes 3.
    bytes out(in.size() * 3 / 4 + 4);
    base64_decodestate s;
    base64_init_decodestate(&s);
    size_t n = 0;
    for (size_t i = 0; i < in.size(); i += chunk)
        n += base64_decode_block(in.data() + i, std::min(chunk, in.size() - i), out.data() + n, &s);
    out.resize(n);
    return out;
}

// The expected texts show the alphabet uses '_' and '-' for the last two values and keeps '='
// padding: {0xFB, 0xFF} encodes as "_-8=".
TEST(Base64, Vectors) {
    struct {
        bytes in;
        const char* text;
    } cases[] = {
        {{'a', 'b', 'c'}, "YWJj"}, {{'a', 'b'}, "YWI="}, {{'a'}, "YQ=="}, {{0xFB, 0xFF}, "_-8="}, {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b64_encode(c.in, 1000), c.text);
        EXPECT_EQ(b64_decode(c.text, 1000), c.in);
    }
    // Spaces, CR, LF and a stray '=' inside the text are skipped, so this still decodes to "abc".
    EXPECT_EQ(b64_decode("Y W\nJ=\r\n=j", 1000), (bytes{'a', 'b', 'c'}));
    // '=' is not a data character and maps to -1, while the value 64 maps back to '=' on encoding.
    EXPECT_EQ(base64_decode_value('='), -1);
    EXPECT_EQ(base64_decode_value('-'), 63);
    EXPECT_EQ(base64_encode_value(64), '=');
}

TEST(Base64, ChunkedEqualsOneShotAndRoundTrips) {
    std::mt19937 rng(7);
    // Lengths 0 to 5 and 53 to 55 hit every remainder mod 3, and a chunk of size+1 makes the
    // reference a single call.
    for (size_t n : {0, 1, 2, 3, 4, 5, 53, 54, 55, 1000}) {
        bytes in = random_bytes(rng, n);
        std::string whole = b64_encode(in, in.size() + 1);
        // Chunks of 1, 2, 4 and 7 split the 3-byte and 4-character groups at every possible
        // offset.
        for (size_t chunk : {1, 2, 4, 7}) {
            EXPECT_EQ(b64_encode(in, chunk), whole) << n << " " << chunk;
            EXPECT_EQ(b64_decode(whole, chunk), in) << n << " " << chunk;
        }
    }
}

// ---- deltas ---------------------------------------------------------------

bytes apply_bytes(const bytes& src, const bytes& delta) {
    // A null result is recorded as a failure but the test goes on; buf_bytes then yields an empty
    // vector.
    buffer* r = apply_diff(src.data(), (int64_t)src.size(), delta.data(), (int64_t)delta.size());
    EXPECT_NE(r, nullptr);
    bytes out = buf_bytes(r);
    destroy_buffer(r);
    return out;
}

// Raw form: the bare operation stream whose layout RawOpLayout pins down.
bytes raw_delta(const bytes& src, const bytes& tgt) {
    buffer* b = generate_raw_diff(src.data(), (int64_t)src.size(), tgt.data(), (int64_t)tgt.size());
    bytes out = buf_bytes(b);
    destroy_buffer(b);
    return out;
}

// Wrapped form from generate_diff; apply_diff accepts both forms, as every test here feeds either
// one to it.
bytes wrapped_delta(const bytes& src, const bytes& tgt) {
    buffer* b = generate_diff(src.data(), (int64_t)src.size(), tgt.data(), (int64_t)tgt.size());
    bytes out = buf_bytes(b);
    destroy_buffer(b);
    return out;
}

TEST(Delta, Crc32) {
    // The standard CRC-32 check value for "123456789"; a zero-length input gives 0.
    EXPECT_EQ(crc32b((const uint8_t*)"123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32b((const uint8_t*)"x", 0), 0u);
}

// The expected sizes show a 12-byte header before the first operation: identical 16-byte inputs
// give an empty literal (length byte 0), a copy length byte 16 and a 4-byte offset 0, 18 bytes in
// all.
TEST(Delta, RawOpLayout) {
    bytes same(16);
    for (int i = 0; i < 16; i++) same[i] = (uint8_t)(i * 7);
    bytes d = raw_delta(same, same);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[12], 0);   // empty literal
    EXPECT_EQ(d[13], 16);  // copy length
    EXPECT_EQ(d[14] | d[15] | d[16] | d[17], 0);  // offset 0

    // A target sharing nothing with the source is one literal: 12 header bytes, a length byte 3
    // and the 3 data bytes.
    bytes shorty{1, 2, 3};
    d = raw_delta(same, shorty);
    ASSERT_EQ(d.size(), 12u + 1 + 3);
    EXPECT_EQ(d[12], 3);

    // Lengths of 254 fit one byte, 255 take the long form.
    std::mt19937 rng(3);
    // 254 is stored in one length byte; 255 becomes the marker byte 255 followed by a four-byte
    // length, as the 12 + 5 + n total shows.
    for (size_t n : {254, 255}) {
        bytes t = random_bytes(rng, n);
        // An empty source leaves nothing to copy, so the whole target must be a literal.
        d = raw_delta({}, t);
        if (n == 254) {
            EXPECT_EQ(d[12], 254);
            EXPECT_EQ(d.size(), 12 + 1 + n);
        } else {
            EXPECT_EQ(d[12], 255);
            EXPECT_EQ(d[13] | (d[14] << 8), 255);
            EXPECT_EQ(d.size(), 12 + 5 + n);
        }
    }

    // An empty target needs only the header, and applying it must still return a buffer, just an
    // empty one.
    d = raw_delta(same, {});
    EXPECT_EQ(d.size(), 12u);
    EXPECT_TRUE(apply_bytes(same, d).empty());
    EXPECT_TRUE(apply_bytes(same, wrapped_delta(same, {})).empty());
}

TEST(Delta, RandomEditsRoundTrip) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; round++) {
        // Every third round uses the 4-symbol alphabet so the differ meets long runs of repeated
        // short matches.
        bytes src = random_bytes(rng, rng() % 5000, round % 3 == 0 ? 4 : 256);
        bytes tgt = src;
        int edits = (int)(rng() % 6);
        for (int e = 0; e < edits; e++) {
            // Guards the modulo: an empty target would otherwise divide by zero.
            size_t at = tgt.empty() ? 0 : rng() % tgt.size();
            switch (rng() % 3) {
                case 0: {  // insert
                    bytes ins = random_bytes(rng, rng() % 300);
                    tgt.insert(tgt.begin() + (long)at, ins.begin(), ins.end());
                    break;
                }
                case 1:  // delete
                    // The deletion end is clamped to the target size, so a span of up to 399 bytes
                    // never runs past the end.
                    tgt.erase(tgt.begin() + (long)at, tgt.begin() + (long)std::min(tgt.size(), at + rng() % 400));
                    break;
                default:  // overwrite
                    for (size_t i = at; i < tgt.size() && i < at + 20; i++) tgt[i] = (uint8_t)rng();
            }
        }
        EXPECT_EQ(apply_bytes(src, raw_delta(src, tgt)), tgt);
        EXPECT_EQ(apply_bytes(src, wrapped_delta(src, tgt)), tgt);
    }
    // Large target: the sparse index step kicks in.
    bytes big = random_bytes(rng, 100000);
    bytes big2 = big;
    big2.insert(big2.begin() + 5000, 100, 'x');
    bytes d = wrapped_delta(big, big2);
    // Under 2000 bytes for a 100 KB target proves the unchanged parts were encoded as copies
    // rather than literals.
    EXPECT_LT(d.size(), 2000u);
    EXPECT_EQ(apply_bytes(big, d), big2);
}

TEST(Delta, BadInputFailsCleanly) {
    std::mt19937 rng(5);
    // tgt differs by one flipped bit at 100 and 50 inserted bytes at 2000; other differs from src
    // only in its first byte.
    bytes src = random_bytes(rng, 3000);
    bytes tgt = src;
    tgt[100] ^= 1;
    tgt.insert(tgt.begin() + 2000, 50, 'z');
    bytes other = src;
    other[0] ^= 1;
    for (bool wrapped : {false, true}) {
        bytes d = wrapped ? wrapped_delta(src, tgt) : raw_delta(src, tgt);
        // The same delta applied to a source differing in a single bit must be refused rather than
        // yield wrong output.
        EXPECT_EQ(apply_diff(other.data(), (int64_t)other.size(), d.data(), (int64_t)d.size()), nullptr);
        // Every truncation and random damage either fails or gives the target.
        for (size_t cut = 0; cut < d.size(); cut += 1 + d.size() / 40) {
            buffer* r = apply_diff(src.data(), (int64_t)src.size(), d.data(), (int64_t)cut);
            EXPECT_EQ(r, nullptr) << cut;
            destroy_buffer(r);
        }
        for (int k = 0; k < 300; k++) {
            bytes bad = d;
            // XOR with a value from 1 to 255 always changes the byte; if the damaged delta still
            // applies, its output has to be exactly the target.
            bad[rng() % bad.size()] ^= (uint8_t)(1 + rng() % 255);
            buffer* r = apply_diff(src.data(), (int64_t)src.size(), bad.data(), (int64_t)bad.size());
            if (r) {
                EXPECT_EQ(buf_bytes(r), tgt);
            }
            destroy_buffer(r);
        }
    }
    // A copy reaching past the source, and a target length that lies.
    bytes d = raw_delta(src, src);
    bytes lying = d;
    lying[0] ^= 4;
    EXPECT_EQ(apply_diff(src.data(), (int64_t)src.size(), lying.data(), (int64_t)lying.size()), nullptr);
    // Cutting to 11 bytes leaves less than the 12-byte header seen in RawOpLayout.
    EXPECT_EQ(apply_diff(src.data(), (int64_t)src.size(), d.data(), 11), nullptr);
}

// ---- hash table -----------------------------------------------------------

TEST(HTable, HashAndSizes) {
    EXPECT_EQ(htable_hash(""), 0xCAFEF00Du);
    EXPECT_NE(htable_hash("\xff"), htable_hash("\x7f"));  // high bytes count as signed
    // Only the sizes tried here are checked: 65536 builds a table, while 1000 and 0 are refused
    // with null.
    htable* t = create_htable(65536);
    ASSERT_NE(t, nullptr);
    destroy_htable(t);
    EXPECT_EQ(create_htable(1000), nullptr);
    EXPECT_EQ(create_htable(0), nullptr);
}

TEST(HTable, InsertReplaceDelete) {
    htable* t = create_htable(64);
    htable_insert_str(t, "frog", "green");
    // Inserting an existing key replaces its value rather than adding a second entry, so items
    // stays 1.
    htable_insert_str(t, "frog", "brown");
    int len = -1;
    const uint8_t* v = htable_get(t, "frog", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string((const char*)v, (size_t)len), "brown");
    EXPECT_EQ(t->items, 1u);
    // A missing key returns null and resets len to 0, overwriting the 5 left from the previous
    // lookup.
    EXPECT_EQ(htable_get(t, "cat", &len), nullptr);
    EXPECT_EQ(len, 0);

    // Two keys on the same first slot: deleting the first keeps the second findable.
    std::string a, b;
    // Scans key0, key1, ... keeping the first as a and the first later key whose hash & 63 matches
    // a's, i.e. the same home slot in this 64-slot table.
    for (int i = 0; b.empty(); i++) {
        std::string k = "key" + std::to_string(i);
        if (a.empty()) a = k;
        else if ((htable_hash(k.c_str()) & 63) == (htable_hash(a.c_str()) & 63)) b = k;
    }
    htable_insert_str(t, a.c_str(), "A");
    htable_insert_str(t, b.c_str(), "B");
    // Deleting a must not cut the probe chain that b sits on; the second delete finds nothing and
    // returns 0.
    EXPECT_EQ(htable_delete(t, a.c_str()), 1);
    EXPECT_EQ(htable_delete(t, a.c_str()), 0);
    v = htable_get(t, b.c_str(), &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string((const char*)v, (size_t)len), "B");
    destroy_htable(t);
}

TEST(HTable, FullProbeSequenceRefusesAndKeepsOthers) {
    // 60 keys into 32 slots guarantees some inserts run out of probe positions;
    // htable_insert_failable returns 0 only on success.
    htable* t = create_htable(32);
    std::vector<std::string> stored;
    int failures = 0;
    for (int i = 0; i < 60; i++) {
        std::string k = "k" + std::to_string(i);
        std::string v = "value-" + std::to_string(i * i);
        if (htable_insert_failable(t, k.c_str(), v.data(), (int)v.size()) == 0) {
            stored.push_back(k);
        } else {
            failures++;
            // A refused key must not be findable afterwards; a null length pointer is accepted
            // here.
            EXPECT_EQ(htable_get(t, k.c_str(), nullptr), nullptr);
        }
    }
    EXPECT_GT(failures, 0);
    // items counts only the stored keys, not the refused ones.
    EXPECT_EQ(t->items, stored.size());
    for (const auto& k : stored) {  // the stores grew and moved; every value still reads back
        int len = 0;
        const uint8_t* v = htable_get(t, k.c_str(), &len);
        ASSERT_NE(v, nullptr) << k;
        int i = std::stoi(k.substr(1));
        EXPECT_EQ(std::string((const char*)v, (size_t)len), "value-" + std::to_string(i * i));
    }
    destroy_htable(t);
}

// ---- fxa ------------------------------------------------------------------

struct bit_writer {
    bytes out;
    // bit is the next free bit in out.back(); starting at 8 makes the first put append a fresh
    // zero byte.
    int bit = 8;
    void put(int v) {
        if (bit == 8) {
            out.push_back(0);
            bit = 0;
        }
        // Bits fill each byte from the least significant end upward.
        if (v) out.back() |= (uint8_t)(1 << bit);
        bit++;
    }
    void put_bits(uint32_t v, int n) {
        // Writes the low n bits of v, least significant first.
        for (int i = 0; i < n; i++) put((v >> i) & 1);
    }
    // Literal of MTF index.
    void literal(int index) {
        put(1);
        // A 1, then u ones and a 0 choose a range whose base is (1 << (4+u)) - 16, then 4+u bits
        // hold index minus that base. 'a' (97): 97 >= 16 and 97 >= 48 but 97 < 112, so u = 2, base
        // 48, and 49 goes in 6 bits.
        int u = 0;
        while (index >= (1 << (4 + u + 1)) - 16) u++;
        for (int i = 0; i < u; i++) put(1);
        put(0);
        put_bits((uint32_t)(index - ((1 << (4 + u)) - 16)), 4 + u);
    }
    void backref5(int offset, std::initializer_list<int> groups) {
        // Bits 0,1,1 select this form; offset-1 takes 5 bits, so offsets run 1..32, then each
        // 3-bit group adds to the length.
        put(0);
        put(1);
        put(1);
        put_bits((uint32_t)(offset - 1), 5);
        for (int g : groups) put_bits((uint32_t)g, 3);
    }
    bytes packed(int decoded_len) const {
        // Header: a zero byte, "fxa", the decoded length big-endian in two bytes, then the packed
        // length; bytes 6 and 7 are filled in last because the total includes the header itself.
        bytes b{0, 'f', 'x', 'a', (uint8_t)(decoded_len >> 8), (uint8_t)decoded_len, 0, 0};
        for (uint8_t c : out) b.push_back(c);
        b[6] = (uint8_t)(b.size() >> 8);
        b[7] = (uint8_t)b.size();
        return b;
    }
};

std::string fxa(const bytes& in, int capacity = FXA_MAX_OUTPUT) {
    // One spare byte past capacity, prefilled with 0xEE, lets the check below see whether the
    // decoder wrote a terminating zero right after its output.
    std::vector<uint8_t> out((size_t)capacity + 1, 0xEE);
    int n = fxa_decompress(in.data(), in.size(), out.data(), capacity);
    EXPECT_EQ(out[(size_t)n], 0);
    return std::string((const char*)out.data(), (size_t)n);
}

TEST(Fxa, LiteralsAndMoveToFront) {
    bit_writer w;
    w.literal(1);
    w.literal(1);
    // The index table starts as identity, so index 1 gives byte 1; moving 1 to the front leaves 0
    // at index 1, so the second literal(1) gives byte 0.
    EXPECT_EQ(fxa(w.packed(2)), std::string("\x01\x00", 2));

    bit_writer ab;
    ab.literal('a');
    ab.literal('b');  // 'b' still at its own index: 'a' moved to the front from below it
    // Offset 2 with group {1} copies 1 + 3 = 4 bytes, turning "ab" into "ababab".
    ab.backref5(2, {1});
    EXPECT_EQ(fxa(ab.packed(6)), "ababab");
}

TEST(Fxa, RunsPlainBlocksAndLimits) {
    bit_writer w;
    w.literal('x');
    // Offset 1 repeats the last byte; a group of 7 is followed by another group, so {7, 0} copies
    // 10 'x' after the literal, 11 in all.
    w.backref5(1, {7, 0});  // length 7 + 0 + 3
    EXPECT_EQ(fxa(w.packed(11)), std::string(11, 'x'));

    bit_writer plain;
    // Bits 0,1,0 and a 10-bit zero field start a block of raw 8-bit bytes that the zero byte ends;
    // the literal after it is still decoded.
    plain.put(0);
    plain.put(1);
    plain.put(0);
    plain.put_bits(0, 10);
    plain.put_bits('x', 8);
    plain.put_bits('y', 8);
    plain.put_bits(0, 8);
    plain.literal('z');
    EXPECT_EQ(fxa(plain.packed(3)), "xyz");

    // Decoded length above the capacity, and a long run, stop at the capacity.
    EXPECT_EQ(fxa(w.packed(0xFFFF), 5), "xxxxx");
}

TEST(Fxa, CorruptInputStaysInside) {
    bit_writer before_start;
    before_start.literal('a');
    // With only one byte written, offset 4 points before the output start, so decoding stops and
    // keeps just "a".
    before_start.backref5(4, {1});  // offset 4 reaches before the first byte
    EXPECT_EQ(fxa(before_start.packed(10)), "a");

    bit_writer w;
    for (int i = 0; i < 40; i++) w.literal(i % 20);
    bytes full = w.packed(40);
    // The header claims more input than there is: decoding stops at the real end.
    for (size_t cut = 0; cut <= full.size(); cut++) {
        // Prefixes shorter than the 8-byte header are included.
        bytes part(full.begin(), full.begin() + (long)cut);
        std::string s = fxa(part);
        EXPECT_LE(s.size(), 40u);
    }
    // 0x3F read from the low bit gives 1,1,1,1,1,1,0,0: a literal with u = 5 that needs 9 more
    // bits while only one remains, so nothing is written.
    bytes five_ones{0, 'f', 'x', 'a', 0, 10, 0, 9, 0x3F};
    EXPECT_EQ(fxa(five_ones), "");
    std::mt19937 rng(9);
    for (int i = 0; i < 500; i++) {
        bytes junk = random_bytes(rng, rng() % 64);
        // Random header fields over random bodies; the 300-byte capacity must bound the output
        // whatever the header claims.
        junk.insert(junk.begin(), {0, 'f', 'x', 'a', (uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng()});
        EXPECT_LE(fxa(junk, 300).size(), 300u);
    }
}

// ---- fxu ------------------------------------------------------------------

bytes fxu_block(const bytes& data, uint8_t dims, uint32_t w, uint32_t h, int k) {
    buffer* b = create_buffer_2(16, 0);
    int64_t n = fxu_write(b, 3, dims, w, h, 1, data.data(), k);
    bytes out = buf_bytes(b);
    // fxu_write's result must equal the bytes it appended to the buffer.
    EXPECT_EQ(n, (int64_t)out.size());
    destroy_buffer(b);
    return out;
}

// Decodes a block; returns false on failure. `used` gets the bytes consumed.
bool fxu_decode(const bytes& block, fxu_header& h, bytes& data, int64_t& used) {
    // A negative result means the header was rejected; otherwise it is the header length, where
    // the body starts.
    int64_t hl = fxu_read_header(block.data(), block.size(), &h);
    if (hl < 0) return false;
    // Caps the element count before allocating, so a damaged header cannot make the test allocate
    // an enormous array.
    if (h.count > 1u << 24) return false;
    data.assign((size_t)h.count, 0);
    // Returns the total bytes consumed from the block start, which the tests compare to the block
    // size, or a negative value on failure.
    used = fxu_read_body(block.data(), block.size(), hl, h, data.data(), data.size());
    return used >= 0;
}

TEST(Fxu, ByteVectors) {
    bytes b = fxu_block({0, 0, 0, 0}, 1, 4, 1, 4);
    EXPECT_EQ(b, (bytes{'f', 'x', 'u', 0, 0x03, 0x20, 0x04, 0x04, 0x30}));

    b = fxu_block({20, 20, 7}, 1, 3, 1, 4);
    EXPECT_EQ(bytes(b.begin() + 7, b.end()), (bytes{0x04, 0x1F, 0x14, 0x07}));

    b = fxu_block(bytes(16, 1), 1, 16, 1, 4);
    EXPECT_EQ(bytes(b.begin() + 8, b.end()), (bytes{0xF1, 0x00}));
    // The expected tails show that a run of 271 takes one byte more than a run of 16.
    b = fxu_block(bytes(271, 1), 1, 271, 1, 4);
    EXPECT_EQ(b[5], 0x28);
    EXPECT_EQ(bytes(b.end() - 3, b.end()), (bytes{0xF1, 0xFF, 0x00}));

    b = fxu_block(bytes(256 * 2, 5), 2, 256, 2, 0);
    EXPECT_EQ(b[4], 0x43);
    EXPECT_EQ(b[5], 0x18);
    // The block is exactly 14 bytes longer than the 512 data bytes.
    EXPECT_EQ(b.size(), 6u + 8 + 512);

    // With no data the block still has a full header, decodes to count 0 and is consumed
    // completely.
    b = fxu_block({}, 1, 0, 1, 4);
    EXPECT_EQ(b, (bytes{'f', 'x', 'u', 0, 0x03, 0x20, 0x00, 0x04}));
    fxu_header h;
    bytes out;
    int64_t used;
    ASSERT_TRUE(fxu_decode(b, h, out, used));
    EXPECT_EQ(used, (int64_t)b.size());
    EXPECT_EQ(h.count, 0u);
}

TEST(Fxu, OldLayoutReads) {
    // A second header layout with four-byte fields is also accepted and decodes to a 3 by 2 array
    // of 9s.
    bytes b{'f', 'x', 'u', 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 4, 0x5F, 9};
    fxu_header h;
    bytes out;
    int64_t used;
    ASSERT_TRUE(fxu_decode(b, h, out, used));
    EXPECT_EQ(h.dims, 2);
    EXPECT_EQ(h.width, 3u);
    EXPECT_EQ(h.height, 2u);
    EXPECT_EQ(out, bytes(6, 9));
    EXPECT_EQ(used, (int64_t)b.size());
}

TEST(Fxu, RoundTripsManyValuesAndRunBoundaries) {
    std::mt19937 rng(21);
    std::vector<bytes> inputs;
    // Run lengths sit on each side of 15/16, 270/271 and 526/527; 37 is odd, so the 40 values v*37
    // mod 256 are all distinct.
    for (size_t run : {1, 14, 15, 16, 17, 269, 270, 271, 272, 525, 526, 527}) {
        bytes d;
        for (int v = 0; v < 40; v++) d.insert(d.end(), run, (uint8_t)(v * 37));
        inputs.push_back(d);
    }
    inputs.push_back(random_bytes(rng, 5000));      // many distinct values
    inputs.push_back(random_bytes(rng, 5000, 20));  // a few more than the table holds
    for (const auto& d : inputs) {
        // Every k from 0 to 7 must round-trip and consume the whole block.
        for (int k : {0, 1, 2, 3, 4, 5, 6, 7}) {
            bytes b = fxu_block(d, 1, (uint32_t)d.size(), 1, k);
            fxu_header h;
            bytes out;
            int64_t used;
            ASSERT_TRUE(fxu_decode(b, h, out, used)) << k;
            EXPECT_EQ(out, d) << "k=" << k << " n=" << d.size();
            EXPECT_EQ(used, (int64_t)b.size());
        }
    }
}

TEST(Fxu, TruncatedAndBadBlocksFail) {
    bytes d;
    // i/7 % 30 makes runs of 7 cycling through 30 values, filling a 30 by 20 array.
    for (int i = 0; i < 600; i++) d.push_back((uint8_t)(i / 7 % 30));
    bytes b = fxu_block(d, 2, 30, 20, 4);
    // Every strict prefix must fail, whether the cut lands in the header or in the body.
    for (size_t cut = 0; cut < b.size(); cut++) {
        fxu_header h;
        bytes out;
        int64_t used;
        EXPECT_FALSE(fxu_decode(bytes(b.begin(), b.begin() + (long)cut), h, out, used)) << cut;
    }
    bytes bad_k = fxu_block({1, 2}, 1, 2, 1, 4);
    // Byte 7 set to 0 or to 7 makes the header itself unreadable.
    bad_k[7] = 0;
    fxu_header h;
    EXPECT_EQ(fxu_read_header(bad_k.data(), bad_k.size(), &h), -1);
    bad_k[7] = 7;
    EXPECT_EQ(fxu_read_header(bad_k.data(), bad_k.size(), &h), -1);
    // An unknown form leaves the array zeroed and reads nothing more.
    bytes odd{'f', 'x', 'u', 0, 0x03, 0x30, 2, 0xAA, 0xBB};
    bytes out;
    int64_t used;
    ASSERT_TRUE(fxu_decode(odd, h, out, used));
    EXPECT_EQ(out, bytes(2, 0));
    // Only the 7 header bytes are consumed; the two trailing bytes are left alone.
    EXPECT_EQ(used, 7);
}

// ---- listing order --------------------------------------------------------

TEST(ListOrder, OrderedPairs) {
    // Each pair is in order: digit runs compare by value (file2 < file10, even past 64 bits),
    // letters ignore case first (Apple < banana) with uppercase first on ties, fewer leading zeros
    // come first only when nothing else differs (a1b < a01c), names ending in '/' come first,
    // digits precede letters and a non-ASCII byte precedes 'a'.
    const char* pairs[][2] = {
        {"file2", "file10"}, {"Apple", "banana"}, {"apple", "Banana"}, {"zzz/", "aaa"},   {"a1b", "a01c"},
        {"img", "img2"},     {"a1", "a01"},       {"x01", "x001"},     {"a9", "a10"},     {"B2.txt", "b9.txt"},
        {"\xC3\xA9", "a"},   {"Apple", "apple"},  {"9", "a"},          {"a/", "ab/"},
        {"n99999999999999999999999", "n100000000000000000000000"},
    };
    for (auto& p : pairs) {
        EXPECT_LT(compare_str_item(p[0], p[1]), 0) << p[0] << " < " << p[1];
        EXPECT_GT(compare_str_item(p[1], p[0]), 0) << p[1] << " > " << p[0];
    }
    EXPECT_EQ(compare_str_item("same", "same"), 0);
    EXPECT_EQ(compare_str_item("", ""), 0);
}

// Checks sort-safety over all 26^3 triples: reflexive zero, mirrored signs, nonzero for distinct
// names, and transitivity.
TEST(ListOrder, StrictWeakOrdering) {
    std::vector<std::string> names = {"a",  "A",   "a1",  "a01", "a001", "a1b", "a01b", "a10", "b",   "B/",
                                      "b/", "a/",  "",    "0",   "00",   "1",   "x9y",  "x09y", "x9Y", "_",
                                      "~",  "\xff", "12345678901234567890", "012345678901234567890", "a2", "a02b"};
    for (const auto& a : names) {
        EXPECT_EQ(compare_str_item(a.c_str(), a.c_str()), 0);
        for (const auto& b : names) {
            int ab = compare_str_item(a.c_str(), b.c_str());
            int ba = compare_str_item(b.c_str(), a.c_str());
            EXPECT_EQ(ab < 0, ba > 0) << a << " vs " << b;
            if (a != b) {
                EXPECT_NE(ab, 0) << a << " vs " << b;
            }
            for (const auto& c : names) {
                if (ab < 0 && compare_str_item(b.c_str(), c.c_str()) < 0) {
                    EXPECT_LT(compare_str_item(a.c_str(), c.c_str()), 0) << a << " " << b << " " << c;
                }
            }
        }
    }
}

}  // namespace
