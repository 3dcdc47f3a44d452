// Helpers shared by the audio tests: a clean engine per test and small
// builders for instrument, track and pattern bytes in the memory image.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/sono_internal.h"

namespace audio_test {

inline void poke8(uint32_t a, int v) { mixer.ram[a & SONO_RAM_MASK] = (uint8_t)v; }
inline void poke16(uint32_t a, int v) {
    poke8(a, v & 0xFF);
    poke8(a + 1, (v >> 8) & 0xFF);
}

inline uint32_t inst_addr(int inst, uint32_t base = 0) { return base + 0x10000 + inst * 512; }
inline uint32_t track_addr(int track, uint32_t base = 0) { return base + 0x20000 + track * 328; }

struct node_spec {
    int parent = 0, op = 0, kind = 0, wt_slot = 0, flags = 0;
};

inline void set_node(int inst, int n, node_spec s, uint32_t base = 0) {
    uint32_t a = inst_addr(inst, base) + 32 * n;
    poke8(a, (s.parent & 15) | (s.op << 4));
    poke8(a + 1, (s.kind & 15) | (s.wt_slot << 4));
    poke8(a + 2, s.flags);
}

inline void set_mval(int inst, int n, int m, int flags, int v1, int v2 = 0, int b3 = 0, uint32_t base = 0) {
    uint32_t a = inst_addr(inst, base) + 32 * n + 4 + 4 * m;
    poke8(a, flags);
    poke8(a + 1, v1);
    poke8(a + 2, v2);
    poke8(a + 3, b3);
}

inline void set_env(int inst, int e, std::vector<int> bytes, uint32_t base = 0) {
    uint32_t a = inst_addr(inst, base) + 256 + 24 * e;
    for (size_t i = 0; i < bytes.size(); i++) poke8(a + (uint32_t)i, bytes[i]);
}

inline void set_desc(int inst, int slot, uint32_t data_addr, int log2w, int height, uint32_t base = 0) {
    uint32_t a = inst_addr(inst, base) + 480 + 4 * slot;
    poke16(a, (int)(data_addr >> 8));
    poke8(a + 2, log2w);
    poke8(a + 3, height);
}

inline void set_inst_flags(int inst, int flags, uint32_t base = 0) { poke8(inst_addr(inst, base) + 479, flags); }

// Wave data: one row of 2^log2w samples.
constexpr uint32_t WAVE_ADDR = 0x200000;
inline void write_wave(uint32_t addr, const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); i++) poke16(addr + 2 * (uint32_t)i, (uint16_t)s[i]);
}
inline void write_constant_wave(uint32_t addr, int log2w, int16_t v) {
    write_wave(addr, std::vector<int16_t>((size_t)1 << log2w, v));
}

// Writes the default wavetable into the image at its fixed address.
inline void load_default_wavetable() {
    uint64_t rng[4];
    const int16_t* wt = sono_default_wavetable(rng);
    sono_memcpy(MEM_WAVETABLE, wt, SONO_DEFAULT_WT_SAMPLES * 2);
}

// A plain voice: node 0 mix following the channel volume, node 1 an
// oscillator child (op add) whose pitch follows the channel.
inline void make_simple_voice(int inst, int wt_slot = 0, int osc_vol = 64, uint32_t base = 0) {
    set_node(inst, 0, {0, 0, NODE_KIND_MIX}, base);
    set_mval(inst, 0, 0, 2, 64, 0, 0, base);   // volume x channel volume
    set_mval(inst, 0, 1, 1, 0, 0, 0, base);    // pan + channel pan
    set_mval(inst, 0, 2, 1, 0, 0, 0, base);    // pitch + channel pitch
    set_mval(inst, 0, 3, 1, 0, 0, 0, base);    // tune + channel tune
    set_node(inst, 1, {0, NODE_OP_ADD, NODE_KIND_OSC, wt_slot}, base);
    set_mval(inst, 1, 0, 2, osc_vol, 0, 0, base);
    set_mval(inst, 1, 1, 1, 0, 0, 0, base);
    set_mval(inst, 1, 2, 1, 0, 0, 0, base);
    set_mval(inst, 1, 3, 1, 0, 0, 0, base);
    set_mval(inst, 1, 5, 0, 0, 0, 0, base);
}

struct track_row {
    int pitch = 255, inst = 255, vol = 255, effect = 0, param = 0;
};

inline void write_track(int track, int speed, int loop_start, int loop_end, const std::vector<track_row>& rows,
                        int skip = 0, uint32_t base = 0) {
    uint32_t a = track_addr(track, base);
    int R = (int)rows.size();
    poke8(a, R & 0xFF);
    poke8(a + 1, R >> 8);
    poke8(a + 2, speed);
    poke8(a + 3, loop_start);
    poke8(a + 4, loop_end);
    poke8(a + 5, skip);
    for (int r = 0; r < R; r++) {
        poke8(a + 8 + r, rows[r].pitch);
        poke8(a + 8 + R + r, rows[r].inst);
        poke8(a + 8 + 2 * R + r, rows[r].vol);
        poke8(a + 8 + 3 * R + r, rows[r].effect);
        poke8(a + 8 + 4 * R + r, rows[r].param);
    }
}

inline void write_pattern(int p, const std::vector<int>& tracks, int flags, int enable, uint32_t music_base = 0) {
    uint32_t a = music_base + 0x100 + p * 20;
    for (size_t c = 0; c < tracks.size() && c < 8; c++) poke8(a + (uint32_t)c, tracks[c]);
    poke8(a + 8, flags);
    poke8(a + 9, enable);
}

// Mixes frames and returns the interleaved stereo output.
inline std::vector<int16_t> mix(int frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    int done = 0;
    while (done < frames) {
        int n = std::min(frames - done, SONO_MAX_MIX_FRAMES);
        sono_mix(out.data() + 2 * done, n);
        done += n;
    }
    return out;
}

inline void tick(int n = 1) {
    for (int i = 0; i < n; i++) mix(SONO_TICK_FRAMES);
}

// The engine's vector loops as the CPU offers them, and levels to compare
// them at: 0 plain loops, 1 AVX2 only, 2 AVX2 and AVX-512.
struct simd_levels {
    bool avx2, avx512;
};
inline simd_levels current_simd() { return {sono_use_avx2, sono_use_avx512}; }
inline void set_simd_level(int level, simd_levels cpu) {
    sono_use_avx2 = level >= 1 && cpu.avx2;
    sono_use_avx512 = level >= 2 && cpu.avx512;
}
inline void restore_simd(simd_levels cpu) {
    sono_use_avx2 = cpu.avx2;
    sono_use_avx512 = cpu.avx512;
}
inline const char* simd_level_name(int level) {
    return level == 0 ? "plain loops" : level == 1 ? "AVX2 loops" : "AVX2 and AVX-512 loops";
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        sono_init();
        sono_clear_state();
        sono_snapshot_reference = false;
        sono_set_volume(256);
        poke8(ADDR_SFX_VOLUME, 64);
        poke8(ADDR_MUSIC_VOLUME, 64);
        for (int c = 0; c < SONO_NUM_CHANNELS; c++) {
            kill_channel(&mixer.channel[c], 1);
            mixer.channel[c].mix_vol = 64;
        }
    }
    sono_channel* chan(int c) { return &mixer.channel[c]; }
};

}  // namespace audio_test
