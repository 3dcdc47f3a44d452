// Audio engine: synthesiser, tracker and 16-channel mixer.
//
// Threading: sono_mix runs on the host audio thread. Every other sono_*
// call below (commands, memory image writes, queries) must be made on the
// main thread while the host's audio lock is held, so that sono_mix never
// runs in the middle of one. The engine itself takes no lock.
#pragma once
#include <cstdint>

#include "base/mem_map.h"

constexpr int SONO_NUM_CHANNELS = 16;
constexpr int SONO_NUM_MUSIC_CHANNELS = 8;
constexpr int SONO_SAMPLE_RATE = 44100;
constexpr int SONO_TICK_FRAMES = 367;
constexpr int SONO_MAX_MIX_FRAMES = 8192;
constexpr int SONO_TICKS_PER_SECOND = 120;

// Registers of the audio owner's memory that the engine reads: base/mem_map.h.
constexpr uint8_t AUDIO_FLAG_PAUSE = 4;
constexpr uint8_t AUDIO_FLAG_MUTE = 8;

// Channel commands of sono_play_track (negative track numbers).
constexpr int TRACK_CMD_STOP = -1;
constexpr int TRACK_CMD_RESET = -2;
constexpr int TRACK_CMD_RELEASE = -3;
constexpr int TRACK_CMD_MIX_VOL = -4;

// ---- lifecycle and master controls (lock held) ----
int sono_init();                 // once per program run; later calls do nothing
void sono_kill_all_audio();      // stop and reset every channel, stop music
void sono_set_volume(int v);     // master volume 0..256; 0 silences
void sono_set_stereo_swap(int v);
// Reseeds the engine's own generator (envelope start points, random levels).
void sono_seed_random(uint64_t seed);

// ---- the memory image (lock held); ranges wrap at 16 MiB ----
void sono_memset(uint32_t addr, int byte, uint32_t len);
void sono_memcpy(uint32_t addr, const void* src, uint32_t len);

// ---- commands (lock held) ----
void sono_set_note(int ch, int pitch, int inst, int vol, int effect, int param, int retrig, int pan);
int sono_play_track(int track, int ch, int start_row, int num_rows, int keep_note, int pan, int mix_vol, int base);
void sono_play_music(int pattern, int fade_ms, int channel_mask, int base);
void sono_play_pattern(int pattern);
void sono_stop_music();
void sono_fade_out_music(int ms);
void sono_set_channel_mix_vol(int ch, int v);
void sono_set_channel_base_addr(int ch, int addr);

// ---- queries (lock held) ----
// ch = -1, n = -1 copies the last mixed block (stereo int16 frames) to dst.
// Codes 19..27 copy up to 32,768 frames / samples to dst.
int64_t sono_get_channel_state(int ch, int n, void* dst);
int32_t sono_get_music_state(int n);
uint16_t sono_get_active_channels();

// ---- audio thread ----
// Writes min(frames, 8192) interleaved stereo int16 frames to out.
int sono_mix(int16_t* out, int frames);

// ---- defaults written into every new process ----
constexpr int SONO_DEFAULT_WT_SAMPLES = 278528;   // 557,056 bytes up to 0xFFFFFF
extern const uint8_t sono_inst0_nodes[64];   // bytes for 0x40000..0x4003F
extern const uint8_t sono_inst0_wt[8];       // bytes for 0x401E0..0x401E7
extern const uint8_t sono_inst0_env[24];     // bytes for 0x40100..0x40117 (envelope 0)

// Builds the default wavetable into dst (278,528 samples). The noise family
// reseeds rng (the caller's per-process generator state) with 0x12345678
// and draws 16,384 values from it.
void sono_build_default_wavetable(int16_t* dst, uint64_t rng[4]);
// The same table built once per program run and cached; rng is used (and
// reseeded) only on the first call. Returns the cached samples.
const int16_t* sono_default_wavetable(uint64_t rng[4]);
