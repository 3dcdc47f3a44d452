// Audio engine state: the mixer record and the engine's switches, start-up
// and clearing, writes into the engine's memory image, volumes, random
// numbers and record helpers. Notes on a channel are in sono_note.cpp, the
// note command, tracks and music in sono_tracker.cpp, the mixer in
// sono_mix.cpp, the synthesiser in the other sono_ files.
#pragma GCC optimize("O3")
#include <algorithm>

#include "audio/sono_internal.h"
#include "base/rng.h"

sono_mixer mixer;
int32_t choose_offset;
int16_t gain_tri[16384];
int16_t last_mixed_out[SONO_MAX_MIX_FRAMES * 2];
int32_t last_num_samples_mixed;
bool sono_snapshot_reference;
bool sono_batch_filters = true;
bool sono_use_avx2 = __builtin_cpu_supports("avx2");
bool sono_use_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                       __builtin_cpu_supports("avx512vl");

namespace {

bool sono_inited;
constexpr uint64_t SONO_DEFAULT_SEED = 0x50A0C0DEull;

}  // namespace

// (kept out of line so that the size stays unknown to the compiler)
__attribute__((noinline)) void sono_copy_record(void* dst, const void* src, size_t n) { memcpy(dst, src, n); }
__attribute__((noinline)) void sono_clear_record(void* dst, size_t n) { memset(dst, 0, n); }

uint64_t sono_random() { return xoshiro256ss(mixer.rng); }

void sono_seed_random(uint64_t seed) { xoshiro256ss_seed_state(mixer.rng, seed); }

void sono_bind_node_outputs(sono_channel* chan, int record_index) {
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++)
        chan->node_state[k].output = mixer.node_output[record_index * SONO_MAX_CHANNEL_NODES + k];
}

// The mixer is tens of megabytes of static storage: on the first start it is
// still untouched zero pages, and writing them would fault every one in.
static void clear_state(bool already_zero) {
    if (!already_zero) memset((void*)&mixer, 0, sizeof mixer);
    for (int c = 0; c < SONO_NUM_CHANNELS; c++) mixer.channel[c].index = c;
    memset(mixer.echo_write_pos, 0xFF, sizeof mixer.echo_write_pos);   // -1: no write
    for (int i = 0; i < 8192; i++) gain_tri[i] = (int16_t)(32767 - 4 * i);
    for (int i = 8192; i < 16384; i++) gain_tri[i] = (int16_t)(4 * (i - 8192));
    choose_offset = 0;
    memset(last_mixed_out, 0, sizeof last_mixed_out);
    last_num_samples_mixed = 0;
    sono_seed_random(SONO_DEFAULT_SEED);
}

void sono_clear_state() { clear_state(false); }

int sono_init() {
    if (sono_inited) return 0;
    sono_inited = true;
    clear_state(true);
    return 0;
}

void sono_memset(uint32_t addr, int byte, uint32_t len) {
    if (len > SONO_RAM_SIZE) len = SONO_RAM_SIZE;
    addr &= SONO_RAM_MASK;
    uint32_t first = std::min(len, SONO_RAM_SIZE - addr);
    memset(mixer.ram + addr, byte & 0xFF, first);
    if (len > first) memset(mixer.ram, byte & 0xFF, len - first);
}

void sono_memcpy(uint32_t addr, const void* src, uint32_t len) {
    if (!src) return;
    if (len > SONO_RAM_SIZE) len = SONO_RAM_SIZE;
    addr &= SONO_RAM_MASK;
    uint32_t first = std::min(len, SONO_RAM_SIZE - addr);
    memmove(mixer.ram + addr, src, first);
    if (len > first) memmove(mixer.ram, (const uint8_t*)src + first, len - first);
}

void sono_set_volume(int v) { mixer.master_volume = sono_clampi(v, 0, 256); }

void sono_set_stereo_swap(int v) { mixer.stereo_swap = v; }

void sono_set_channel_mix_vol(int ch, int v) {
    if ((unsigned)ch > 15) return;
    mixer.channel[ch].mix_vol = sono_clampi(v, 0, 255);
}

void sono_set_channel_base_addr(int ch, int addr) {
    if ((unsigned)ch > 15) return;
    mixer.channel[ch].base_addr = sono_clampi(addr, 0, 0xF00000);
}
