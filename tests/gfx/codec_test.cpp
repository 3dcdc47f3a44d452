// QOI codec and PNG glue.
#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/png_glue.h"
#include "gfx/qoi.h"
#include "base/buffer.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes header(uint32_t w, uint32_t h, uint8_t ch, uint8_t cs) {
    bytes b = {'q', 'o', 'i', 'f'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
    b.push_back(ch);
    b.push_back(cs);
    return b;
}
bytes with_end(bytes b) {
    for (uint8_t e : {0, 0, 0, 0, 0, 0, 0, 1}) b.push_back(e);
    return b;
}

bytes encode(const bytes& px, uint32_t w, uint32_t h, uint8_t ch, uint8_t cs = 0) {
    qoi_desc d = {w, h, ch, cs};
    int len = 0;
    void* out = qoi_encode(px.data(), &d, &len);
    if (!out) return {};
    bytes b((uint8_t*)out, (uint8_t*)out + len);
    free(out);
    return b;
}

bool decode(const bytes& in, int want, bytes* px, qoi_desc* d) {
    void* out = qoi_decode(in.data(), (int)in.size(), d, want);
    if (!out) return false;
    int ch = want ? want : d->channels;
    px->assign((uint8_t*)out, (uint8_t*)out + (size_t)d->width * d->height * ch);
    free(out);
    return true;
}

// Each chunk kind, encoded by hand: the encoder must produce exactly these
// bytes and the decoder must give back the pixels.
TEST(Qoi, ChunkVectors) {
    struct vec {
        const char* what;
        uint32_t w, h;
        uint8_t ch;
        bytes px;
        bytes chunks;
    };
    const vec vecs[] = {
        {"rgb", 1, 1, 4, {10, 20, 30, 255}, {0xFE, 10, 20, 30}},
        {"rgba", 1, 1, 4, {10, 20, 30, 40}, {0xFF, 10, 20, 30, 40}},
        {"diff", 1, 1, 4, {1, 0, 255, 255}, {0x40 | 3 << 4 | 2 << 2 | 1}},
        {"luma", 1, 1, 3, {20, 16, 12}, {0x80 | 48, 0xC4}},
        {"run", 5, 1, 3, bytes(15, 0), {0xC0 | 4}},
        {"run of 63 splits at 62", 63, 1, 3, bytes(189, 0), {0xC0 | 61, 0xC0 | 0}},
        {"index", 3, 1, 4, {10, 20, 30, 255, 200, 100, 50, 255, 10, 20, 30, 255},
         {0xFE, 10, 20, 30, 0xFE, 200, 100, 50, (uint8_t)((10 * 3 + 20 * 5 + 30 * 7 + 255 * 11) % 64)}},
        {"rgb with alpha kept", 2, 1, 4, {5, 5, 5, 7, 100, 5, 5, 7}, {0xFF, 5, 5, 5, 7, 0xFE, 100, 5, 5}},
    };
    for (const vec& v : vecs) {
        bytes expect = header(v.w, v.h, v.ch, 0);
        expect.insert(expect.end(), v.chunks.begin(), v.chunks.end());
        expect = with_end(expect);
        EXPECT_EQ(encode(v.px, v.w, v.h, v.ch), expect) << v.what;
        bytes px;
        qoi_desc d;
        ASSERT_TRUE(decode(expect, 0, &px, &d)) << v.what;
        EXPECT_EQ(px, v.px) << v.what;
        EXPECT_EQ(d.width, v.w);
        EXPECT_EQ(d.channels, v.ch);
    }
    // A 1x1 RGBA image: 14 header bytes, the chunk, the 8-byte end marker;
    // channel conversion on decode.
    bytes one = encode({1, 2, 3, 4}, 1, 1, 4, 1);
    EXPECT_EQ(one.size(), 14u + 5 + 8);
    bytes px;
    qoi_desc d;
    ASSERT_TRUE(decode(one, 3, &px, &d));
    EXPECT_EQ(px, (bytes{1, 2, 3}));
    EXPECT_EQ(d.colorspace, 1);
    ASSERT_TRUE(decode(encode({9, 8, 7}, 1, 1, 3), 4, &px, &d));
    EXPECT_EQ(px, (bytes{9, 8, 7, 255}));
}

TEST(Qoi, RandomRoundTrips) {
    std::mt19937 rng(17);
    for (int iter = 0; iter < 200; iter++) {
        uint32_t w = 1 + rng() % 40, h = 1 + rng() % 30;
        uint8_t ch = (rng() & 1) ? 3 : 4;
        bytes px((size_t)w * h * ch);
        // Mixed content: runs, small steps, repeats and noise.
        uint8_t cur[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < (size_t)w * h; i++) {
            switch (rng() % 5) {
            case 0: break;
            case 1: for (auto& c : cur) c = (uint8_t)(c + (int)(rng() % 5) - 2); break;
            case 2: for (auto& c : cur) c = (uint8_t)(c + (int)(rng() % 41) - 20); break;
            case 3: if (i >= 7) memcpy(cur, &px[(i - 7) * ch], ch); break;
            default: for (auto& c : cur) c = (uint8_t)rng(); break;
            }
            memcpy(&px[i * ch], cur, ch);
        }
        bytes enc = encode(px, w, h, ch);
        ASSERT_FALSE(enc.empty());
        EXPECT_LE(enc.size(), (size_t)w * h * (ch + 1) + 22);
        bytes back;
        qoi_desc d;
        ASSERT_TRUE(decode(enc, 0, &back, &d));
        ASSERT_EQ(back, px) << iter;
    }
}

TEST(Qoi, RefusesBadInput) {
    bytes good = encode(bytes(4 * 4 * 4, 9), 4, 4, 4);
    bytes px;
    qoi_desc d;
    ASSERT_TRUE(decode(good, 0, &px, &d));
    auto refused = [&](const bytes& b, int want = 0) { return qoi_decode(b.data(), (int)b.size(), &d, want) == nullptr; };
    EXPECT_TRUE(refused(bytes(good.begin(), good.begin() + 21)));
    EXPECT_TRUE(refused(bytes(good.begin(), good.end() - 1)));           // end marker cut
    bytes magic = good;
    magic[0] = 'Q';
    EXPECT_TRUE(refused(magic));
    EXPECT_TRUE(refused(with_end(header(0, 4, 4, 0))));
    EXPECT_TRUE(refused(with_end(header(4, 4, 5, 0))));
    EXPECT_TRUE(refused(with_end(header(4, 4, 4, 2))));
    EXPECT_TRUE(refused(with_end(header(20000, 20000, 4, 0))));          // 400,000,000 pixels
    EXPECT_TRUE(refused(with_end(header(0xFFFFFFFF, 0xFFFFFFFF, 4, 0)))); // overflowing size
    EXPECT_TRUE(refused(good, 2));
    // Chunks that stop before the image is complete, and a claimed size the
    // data cannot hold, are refused before any pixel is invented.
    bytes truncated = header(4, 4, 4, 0);
    truncated.push_back(0xC0 | 3);
    EXPECT_TRUE(refused(with_end(truncated)));
    bytes cut_chunk = header(2, 1, 4, 0);
    cut_chunk.insert(cut_chunk.end(), {0xC0, 0xFF, 1, 2});
    EXPECT_TRUE(refused(with_end(cut_chunk)));
    EXPECT_TRUE(refused(with_end(header(10000, 10000, 3, 0))));
    EXPECT_EQ(qoi_decode(nullptr, 30, &d, 0), nullptr);

    int len = 5;
    qoi_desc bad = {0, 1, 4, 0};
    EXPECT_EQ(qoi_encode(good.data(), &bad, &len), nullptr);
    EXPECT_EQ(len, 0);
    bad = {1, 1, 2, 0};
    EXPECT_EQ(qoi_encode(good.data(), &bad, &len), nullptr);
    bad = {1, 1, 4, 2};
    EXPECT_EQ(qoi_encode(good.data(), &bad, &len), nullptr);
    bad = {20000, 20000, 4, 0};
    EXPECT_EQ(qoi_encode(good.data(), &bad, &len), nullptr);
    bad = {1, 1, 4, 0};
    EXPECT_EQ(qoi_encode(nullptr, &bad, &len), nullptr);
}

// Mutated encodings: the decoder either refuses them or gives a full image;
// the sanitizers check that it never reads or writes out of bounds.
// Mutated images (bit flips, overwrites, cuts, insertions) are either
// refused or decoded into an image that the header and the end marker of
// the input vouch for, and that holds its pixels: encoded again it decodes
// to the same pixels. The input sits in a block of exactly its size and the
// output is the decoder's own block, so the sanitizer build also sees any
// read past the input or write past the image.
TEST(Qoi, FuzzMutations) {
    std::mt19937 rng(23);
    std::vector<bytes> seeds;
    for (int s = 0; s < 8; s++) {
        uint32_t w = 1 + rng() % 12, h = 1 + rng() % 12;
        uint8_t ch = (s & 1) ? 3 : 4;
        bytes px((size_t)w * h * ch);
        for (auto& b : px) b = (uint8_t)((rng() % 4 == 0) ? rng() : (b & 0) + 7);
        seeds.push_back(encode(px, w, h, ch));
        ASSERT_FALSE(seeds.back().empty());
    }
    auto be32 = [](const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; };
    const uint8_t end_marker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    int decoded = 0, refused = 0;
    for (int iter = 0; iter < 20000; iter++) {
        bytes b = seeds[rng() % seeds.size()];
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; e++) {
            switch (rng() % 4) {
            case 0: b[rng() % b.size()] ^= (uint8_t)(1u << (rng() % 8)); break;
            case 1: b[rng() % b.size()] = (uint8_t)rng(); break;
            case 2: b.resize(rng() % (b.size() + 1)); if (b.empty()) b.push_back(0); break;
            case 3: b.insert(b.begin() + rng() % b.size(), (uint8_t)rng()); break;
            }
        }
        uint8_t* in = (uint8_t*)malloc(b.size());
        memcpy(in, b.data(), b.size());
        qoi_desc d{};
        int want = (int)(rng() % 3) == 0 ? 0 : 3 + rng() % 2;
        uint8_t* out = (uint8_t*)qoi_decode(in, (int)b.size(), &d, want);
        if (!out) {
            refused++;
            free(in);
            continue;
        }
        decoded++;
        SCOPED_TRACE("iteration " + std::to_string(iter));
        // What the input says of itself: magic, size, channels, colour space, end marker.
        ASSERT_GE(b.size(), (size_t)(QOI_HEADER_SIZE + QOI_END_SIZE));
        ASSERT_EQ(memcmp(in, "qoif", 4), 0);
        ASSERT_EQ(d.width, be32(in + 4));
        ASSERT_EQ(d.height, be32(in + 8));
        ASSERT_GT(d.width, 0u);
        ASSERT_GT(d.height, 0u);
        ASSERT_LT((uint64_t)d.width * d.height, (uint64_t)QOI_PIXELS_MAX);
        ASSERT_EQ(d.channels, in[12]);
        ASSERT_TRUE(d.channels == 3 || d.channels == 4);
        ASSERT_LE(d.colorspace, 1);
        ASSERT_EQ(memcmp(in + b.size() - 8, end_marker, 8), 0);
        // The pixels stand: encoded again and decoded, they come back the same.
        const int ch = want ? want : d.channels;
        const size_t n = (size_t)d.width * d.height * (size_t)ch;
        bytes px(out, out + n);
        qoi_desc again = {d.width, d.height, (uint8_t)ch, d.colorspace};
        bytes re = encode(px, d.width, d.height, (uint8_t)ch, d.colorspace);
        ASSERT_FALSE(re.empty());
        qoi_desc d2{};
        uint8_t* back = (uint8_t*)qoi_decode(re.data(), (int)re.size(), &d2, ch);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(d2.width, again.width);
        EXPECT_EQ(d2.height, again.height);
        EXPECT_EQ(memcmp(back, px.data(), n), 0);
        free(back);
        free(out);
        free(in);
    }
    // Both ways out were taken many times: the mutations reach the decoder's
    // checks and also leave images it accepts.
    EXPECT_GT(decoded, 100);
    EXPECT_GT(refused, 100);
}

TEST(Png, RoundTripAppendAndErrors) {
    const unsigned w = 7, h = 5;
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + 11);
    buffer* b = create_buffer_2(16, 0);
    bwrite("abc", 1, 3, b);
    ASSERT_EQ(LodePNG_encode32_pbuffer(px.data(), w, h, b), 0u);
    EXPECT_EQ(memcmp(b->data, "abc\x89PNG", 7), 0); // earlier bytes kept, the PNG follows

    buffer* png = create_buffer_2(16, 0);
    bwrite(b->data + 3, 1, b->len - 3, png);
    png->pos = 9;
    uint8_t* out = nullptr;
    unsigned ow = 0, oh = 0;
    ASSERT_EQ(LodePNG_decode32_pbuffer(&out, &ow, &oh, png), 0u);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    EXPECT_EQ(memcmp(out, px.data(), px.size()), 0);
    free(out);

    // Grey 8-bit through the general pair.
    buffer* g = create_buffer_2(16, 0);
    std::vector<uint8_t> grey(w * h);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = (uint8_t)(i * 5);
    ASSERT_EQ(LodePNG_encode_pbuffer(grey.data(), w, h, LCT_GREY, 8, g), 0u);
    ASSERT_EQ(LodePNG_decode_pbuffer(&out, &ow, &oh, g, LCT_GREY, 8), 0u);
    EXPECT_EQ(memcmp(out, grey.data(), grey.size()), 0);
    free(out);

    // Bad input gives an error code and no pixels.
    EXPECT_EQ(LodePNG_decode32_pbuffer(&out, &ow, &oh, nullptr), PNG_ERR_NO_BUFFER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LodePNG_encode32_pbuffer(px.data(), w, h, nullptr), PNG_ERR_NO_BUFFER);
    buffer* cut = create_buffer_2(16, 0);
    bwrite(png->data, 1, png->len / 2, cut);
    EXPECT_NE(LodePNG_decode32_pbuffer(&out, &ow, &oh, cut), 0u);
    EXPECT_EQ(out, nullptr);
    buffer* junk = create_buffer_from_str("not a png at all");
    EXPECT_NE(LodePNG_decode32_pbuffer(&out, &ow, &oh, junk), 0u);
    buffer* empty = create_buffer_2(16, 0);
    EXPECT_NE(LodePNG_decode32_pbuffer(&out, &ow, &oh, empty), 0u);

    // A header claiming 60000 x 60000 is refused before decoding.
    buffer* big = create_buffer_from_buffer(png);
    uint8_t* ihdr = big->data + 12; // "IHDR", then width and height
    for (int i = 0; i < 2; i++) {
        ihdr[4 + 4 * i] = 0, ihdr[5 + 4 * i] = 0, ihdr[6 + 4 * i] = 0xEA, ihdr[7 + 4 * i] = 0x60;
    }
    unsigned crc = lodepng_crc32(ihdr, 17);
    for (int i = 0; i < 4; i++) ihdr[17 + i] = (uint8_t)(crc >> (24 - 8 * i));
    EXPECT_EQ(LodePNG_decode32_pbuffer(&out, &ow, &oh, big), PNG_ERR_TOO_LARGE);
    EXPECT_EQ(out, nullptr);

    for (buffer* x : {b, png, g, cut, junk, empty, big}) destroy_buffer(x);
}

} // namespace
