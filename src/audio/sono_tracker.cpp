// Tracks and music: track playback row by row with its effects (slides,
// delays, retriggers, cuts), the choice of a free channel, patterns of
// tracks played as music with fades, the note and stop-everything commands,
// and the queries on them.
#pragma GCC optimize("O3")
#include <algorithm>

#include "audio/sono_internal.h"

namespace {

// Converts milliseconds to mixer ticks in 64-bit arithmetic, truncating, so a duration shorter
// than one tick gives 0.
inline int64_t ms_to_ticks(int64_t ms) { return ms * SONO_TICKS_PER_SECOND / 1000; }

}  // namespace

static int step_duration(int v) { return get_env_duration(v); }

// Without a loop (loop start >= loop end), a nonzero loop start marks where the track stops,
// capped by its row count; for example rows 32, ls 16, le 0 gives 16 rows to play. With a loop, or
// with ls 0, every row plays.
static int rows_to_play_of(int rows, int ls, int le) { return (ls > 0 && ls >= le) ? std::min(rows, ls) : rows; }

// Picks the channel for a track given no channel. First choice is a non-music channel already
// playing this same track, so it is restarted rather than doubled. Next is an idle channel among 8
// to 15 outside the music mask. Last is any channel outside the music mask, scanned downwards. It
// returns -1 only when all 16 channels are in the music mask.
static int choose_channel(int track) {
    // The rotating offset (0 to 15, one step per call) changes where each scan starts, so
    // consecutive picks spread over the channels.
    choose_offset = (choose_offset + 1) & 15;
    int o = choose_offset;
    for (int k = 0; k < 16; k++) {
        sono_channel* c = &mixer.channel[(o + k) & 15];
        if (!c->is_music && c->playing_track && c->track == track) return c->index;
    }
    for (int k = 0; k < 8; k++) {
        int ci = ((o + k) & 7) + 8;
        if (!((mixer.music_mask >> ci) & 1) && !mixer.channel[ci].playing_track) return ci;
    }
    for (int k = 0; k < 16; k++) {
        int ci = (o - k) & 15;
        if (!((mixer.music_mask >> ci) & 1)) return ci;
    }
    return -1;
}

int sono_play_track(int track, int ch, int start_row, int num_rows, int keep_note, int pan, int mix_vol, int base) {
    // Negative track numbers are commands, not tracks. Values below TRACK_CMD_MIX_VOL are
    // rejected. A channel of 0 or more (clamped to 15) limits the command to that one channel, and
    // a negative channel applies it to all 16. Every command returns -1.
    if (track < 0) {
        if (track < TRACK_CMD_MIX_VOL) return -1;
        int lo = 0, hi = 15;
        if (ch >= 0) lo = hi = ch > 15 ? 15 : ch;
        for (int ci = lo; ci <= hi; ci++) {
            sono_channel* c = &mixer.channel[ci];
            switch (track) {
            case TRACK_CMD_STOP: kill_channel(c, 0); break;
            case TRACK_CMD_RESET: kill_channel(c, 1); break;
            case TRACK_CMD_RELEASE: c->loop_end = 0; break;
            // For this command start_row carries the mix volume, clamped to 0 to 255.
            case TRACK_CMD_MIX_VOL: c->mix_vol = sono_clampi(start_row, 0, 255); break;
            default: break;
            }
        }
        return -1;
    }
    int ci;
    // -1 lets choose_channel pick a channel; any other value outside 0 to 15 fails with -1.
    if (ch == -1)
        ci = choose_channel(track);
    else if ((unsigned)ch <= 15)
        ci = ch;
    else
        ci = -1;
    if (ci < 0) return -1;
    sono_channel* c = &mixer.channel[ci];
    // The channel now belongs to this track, so it stops being a leftover of the music.
    mixer.music_tail &= ~(1u << ci);
    if (!keep_note) reset_note_state(c);
    // The track header sits at a fixed offset from base, one 328-byte record per track, wrapped
    // into RAM by the mask. Bytes 0 and 1 hold the row count (little-endian), 2 the speed, 3 the
    // loop start, 4 the loop end and 5 the rows to skip. Row data begins at byte 8.
    uint32_t addr = ((uint32_t)base + 0x20000u + (uint32_t)track * 328u) & SONO_RAM_MASK;
    c->track = track;
    c->base_addr = base;
    c->track_addr = (int32_t)addr;
    c->row = start_row;
    c->playing_track = 1;
    c->tick_in_row = 0;
    c->ticks_played = 0;
    c->skip_rows = sono_rd8(addr + 5);
    int rows = sono_rd8(addr) + 256 * sono_rd8(addr + 1);
    // A row count of 0 is read as 1 and a speed of 0 as 16. This keeps later divisions by speed
    // and column offsets by rows nonzero.
    c->rows = rows ? rows : 1;
    c->loop_end = sono_rd8(addr + 4);
    int spd = sono_rd8(addr + 2);
    c->speed = spd ? spd : 16;
    c->loop_start = sono_rd8(addr + 3);
    // A num_rows of 0 means no end row. Otherwise start plus count is added unsigned, so it wraps
    // instead of overflowing; for example start 4 with 8 rows stops when track_row_step reaches
    // row 12.
    c->end_row = num_rows ? (int32_t)((uint32_t)start_row + (uint32_t)num_rows) : 0;
    c->rows_to_play = rows_to_play_of(c->rows, c->loop_start, c->loop_end);
    if (pan != SONO_KEEP_PAN) c->pan = sono_clampi(pan, -128, 127);
    c->mix_vol = mix_vol;
    return ci;
}

static void trigger_row(sono_channel* c, int retrig) {
    // Row data is stored column by column, with five columns each `rows` bytes long. With rows 32
    // and row 3, the five bytes are read at offsets 11, 43, 75, 107 and 139 from the track
    // address.
    uint32_t P = (uint32_t)c->track_addr + 8u + (uint32_t)c->row;
    uint32_t R = (uint32_t)c->rows;
    set_channel_note(c, sono_rd8(P), sono_rd8(P + R), sono_rd8(P + 2 * R), sono_rd8(P + 3 * R), sono_rd8(P + 4 * R),
                     retrig, SONO_KEEP_PAN);
}

// Passes 255 in every column, the same pitch value that sono_set_note treats as no new note.
static void release_note(sono_channel* c) { set_channel_note(c, 255, 255, 255, 255, 255, 0, SONO_KEEP_PAN); }

// Moves cur by step but never past target. The sum is taken in 64 bits so it cannot overflow. For
// example cur 100, step 30, target 120 gives 120. A step of 0 leaves cur unchanged.
static int32_t slide_towards(int32_t cur, int32_t step, int32_t target) {
    int64_t v = (int64_t)cur + step;
    if (step > 0 && v > target) v = target;
    if (step < 0 && v < target) v = target;
    return step ? (int32_t)v : cur;
}

void track_tick_step(sono_channel* c) {
    if (!c->playing_track) return;
    // Tick 0 is the start of a row. All row work happens here, and the later ticks only run
    // effects.
    if (c->tick_in_row == 0) {
        // Skipped rows are counted down at their row starts without reading any row data.
        if (c->skip_rows > 0) {
            c->skip_rows--;
        } else if (c->row < 0 || c->row >= c->rows_to_play) {
            release_note(c);
            c->row_effect = 0;
            c->row_param = 0;
            // Past the end with no loop, the track is finished. With a loop, track_row_step wraps
            // the row instead.
            if (c->row >= c->rows_to_play && c->loop_start >= c->loop_end) {
                release_note(c);
                c->playing_track = 0;
            }
        } else {
            uint32_t P = (uint32_t)c->track_addr + 8u + (uint32_t)c->row;
            uint32_t R = (uint32_t)c->rows;
            c->row_effect = sono_rd8(P + 3 * R);
            c->row_param = sono_rd8(P + 4 * R);
            // A 'd' row with a nonzero param delays its note: nothing triggers at tick 0, and the
            // note is triggered at tick param in the branch below.
            if (!(c->row_effect == 'd' && c->row_param)) trigger_row(c, 0);
        }
    } else {
        if (c->row_effect == 'd' && c->tick_in_row == c->row_param) {
            trigger_row(c, 1);
        } else if (c->effect == 'r' && c->param > 0) {
            if (c->tick_in_row % c->param == 0) {
                trigger_row(c, 1);
            } else {
                c->cur_pitch = sono_shl16(c->pitch);
                c->cur_vol = sono_shl16(c->vol);
                return;
            }
        }
    }
    int p = c->param;
    // The target pitch and volume, in the same scale as cur_pitch and cur_vol, which the effects
    // below move towards.
    int32_t tp = sono_shl16(c->pitch), tv = sono_shl16(c->vol);
    if (c->effect == 'c') {
        // A cut effect silences the node tree at tick param. Before that tick the note holds its
        // targets. It returns early so no slide applies.
        if (p == c->tick_in_row) {
            cut_node_tree(c);
        } else {
            c->cur_pitch = tp;
            c->cur_vol = tv;
        }
        return;
    }
    if (c->tick_in_row == 0 && (c->effect == 's' || c->effect == 'f')) {
        // Slide steps are computed once per row. With p > 0 the step has a fixed size,
        // step_duration(p) * 256, and its sign points towards the target.
        if (p > 0) {
            int32_t u = step_duration(p) * 256;
            c->pitch_step = (int64_t)tp - c->cur_pitch >= 0 ? u : -u;
            c->vol_step = (int64_t)tv - c->cur_vol >= 0 ? u : -u;
        } else {
            // With p of 0 the distance is split over the row's ticks. For example a distance of
            // 1600 at speed 16 gives 100 per tick, reaching the target at the end of the row.
            int spd = c->speed > 0 ? c->speed : 1;
            c->pitch_step = (int32_t)(((int64_t)tp - c->cur_pitch) / spd);
            c->vol_step = (int32_t)(((int64_t)tv - c->cur_vol) / spd);
        }
    }
    switch (c->effect) {
    case 's':
        c->cur_pitch = slide_towards(c->cur_pitch, c->pitch_step, tp);
        c->cur_vol = slide_towards(c->cur_vol, c->vol_step, tv);
        break;
    case 'f':
        // 'f' jumps to the new pitch at once and slides only the volume.
        c->cur_pitch = tp;
        c->cur_vol = slide_towards(c->cur_vol, c->vol_step, tv);
        break;
    case '-': {
        // The pitch drops by a fixed amount each tick, never below 0; p selects the amount through
        // step_duration. The volume holds its target.
        int64_t a = p == 0 ? 317440 : (int64_t)step_duration(p) * 128;
        int64_t v = (int64_t)c->cur_pitch - a;
        c->cur_pitch = (int32_t)(v < 0 ? 0 : v);
        c->cur_vol = tv;
        break;
    }
    case '+': {
        // The pitch rises each tick, capped at 0xFFFFFF.
        int64_t a = p == 0 ? 2048 : (int64_t)step_duration(p) * 128;
        int64_t v = (int64_t)c->cur_pitch + a;
        c->cur_pitch = (int32_t)(v > 0xFFFFFF ? 0xFFFFFF : v);
        c->cur_vol = tv;
        break;
    }
    default:
        c->cur_pitch = tp;
        c->cur_vol = tv;
        break;
    }
}

void track_row_step(sono_channel* c) {
    // The played-tick counter saturates at INT32_MAX instead of wrapping.
    c->ticks_played = c->ticks_played == INT32_MAX ? INT32_MAX : c->ticks_played + 1;
    // A row lasts `speed` ticks, and only after the last of them does the row advance.
    if (++c->tick_in_row < c->speed) return;
    // The row is incremented unsigned so that even INT32_MAX wraps without overflow.
    c->row = (int32_t)((uint32_t)c->row + 1u);
    if (c->end_row != 0 && c->row == c->end_row) kill_channel(c, 0);
    // With a loop (end above start), reaching or passing loop_end jumps back. For example with
    // start 4 and end 12, the row after 11 is 4. The end_row check runs first, so an end row
    // inside the loop still stops the channel.
    if (c->loop_end <= c->row && c->loop_end > c->loop_start) c->row = c->loop_start;
    c->tick_in_row = 0;
}

// Finds the lowest-numbered music channel whose track does not loop. Its length decides how long a
// pattern lasts.
sono_channel* get_leftmost_nonlooping_channel() {
    for (int ci = 0; ci < SONO_NUM_MUSIC_CHANNELS; ci++) {
        sono_channel* c = &mixer.channel[ci];
        if (c->playing_track == 1 && ((mixer.music_mask >> ci) & 1) && c->loop_start >= c->loop_end) return c;
    }
    return nullptr;
}

int32_t calc_pattern_ticks_to_play() {
    sono_channel* c = get_leftmost_nonlooping_channel();
    // If every music track loops (or none plays), the pattern never ends by length, so INT32_MAX
    // is returned.
    if (!c) return 0x7fffffff;
    // For example speed 16 with 32 rows to play gives 512 ticks. A speed below 1 is counted as 1.
    int64_t t = (int64_t)std::max(c->speed, 1) * c->rows_to_play;
    return sono_clampi(t, 0, 0x7fffffff);
}

static uint32_t pattern_addr(int p) {
    // Each pattern is a 20-byte record placed after a fixed offset from music_base. Its byte for
    // channel ci is that channel's track, byte 8 holds the flags and byte 9 the channel enable
    // bits.
    return (uint32_t)mixer.music_base + 0x100u + (uint32_t)p * 20u;
}

void sono_play_pattern(int p) {
    if (p < 0) return;
    mixer.music_playing = 1;
    mixer.pattern = p;
    // Records which channels were music before the flags are cleared. A channel that stays music
    // keeps its sounding note (keep_note), so the music carries on across the pattern change.
    int was_music[SONO_NUM_MUSIC_CHANNELS];
    for (int ci = 0; ci < SONO_NUM_MUSIC_CHANNELS; ci++) {
        was_music[ci] = mixer.channel[ci].is_music;
        mixer.channel[ci].is_music = 0;
    }
    uint32_t pa = pattern_addr(p);
    uint8_t enable = sono_rd8(pa + 9);
    for (int ci = 0; ci < SONO_NUM_MUSIC_CHANNELS; ci++) {
        // Channels outside the music mask are left alone, except that their music flag has already
        // been cleared above.
        if (!((mixer.music_mask >> ci) & 1)) continue;
        if ((enable >> ci) & 1) {
            sono_play_track(sono_rd8(pa + ci), ci, 0, 0, was_music[ci], SONO_KEEP_PAN, 64, mixer.music_base);
            mixer.channel[ci].is_music = 1;
        } else {
            // Released, its note fades out with the music's volume.
            if (was_music[ci]) mixer.music_tail |= 1u << ci;
            kill_channel(&mixer.channel[ci], 0);
        }
    }
    // This runs only after all tracks are loaded, because the length is read from the channels
    // just started.
    mixer.pattern_ticks = calc_pattern_ticks_to_play();
    for (int ci = 0; ci < SONO_NUM_MUSIC_CHANNELS; ci++)
        if (mixer.channel[ci].is_music) mixer.channel[ci].pattern_ticks_left = mixer.pattern_ticks;
}

void sono_stop_music() {
    for (int ci = 0; ci < SONO_NUM_MUSIC_CHANNELS; ci++) {
        sono_channel* c = &mixer.channel[ci];
        if (!c->is_music) continue;
        // The tail bit is set before the kill so the channel's note fades with the music volume.
        mixer.music_tail |= 1u << ci;
        kill_channel(c, 1);
        c->is_music = 0;
        c->pattern_ticks_left = 0;
    }
    mixer.music_mask = 0;
    mixer.music_playing = 0;
    mixer.pattern = 0;
    mixer.pattern_ticks = 0;
}

void sono_play_music(int pattern, int fade_ms, int channel_mask, int base) {
    // The mask and base must be set before sono_play_pattern, which reads both.
    mixer.music_mask = channel_mask;
    mixer.music_playing = 1;
    mixer.pattern = pattern;
    mixer.music_base = base;
    sono_play_pattern(pattern);
    if (fade_ms < 1) {
        mixer.fade_len = 0;
        mixer.music_volume = 256;
        return;
    }
    mixer.fade_pos = 0;
    mixer.fade_end = 256;
    // A new fade starts from the current volume if a fade is running, and from silence otherwise;
    // it then rises to 256.
    mixer.fade_start = mixer.fade_len ? mixer.music_volume : 0;
    int64_t len = ms_to_ticks(fade_ms);
    // A fade too short for one step plays at full volume straight away.
    mixer.music_volume = len ? mixer.fade_start : mixer.fade_end;
    mixer.fade_len = (int32_t)len;
}

void sono_fade_out_music(int ms) {
    // A zero length stops the music outright.
    if (ms == 0) {
        mixer.fade_len = 0;
        mixer.music_volume = 0;
        sono_stop_music();
        return;
    }
    // With no fade running, the volume is assumed full. A tick count of 0 or less sets the volume
    // to 0 but, unlike ms == 0, does not stop the music.
    int32_t start = mixer.fade_len ? mixer.music_volume : 256;
    mixer.fade_start = start;
    mixer.fade_end = 0;
    mixer.fade_pos = 0;
    int64_t len = ms_to_ticks(ms);
    // Too short for one step (or negative): the fade is over at once.
    mixer.music_volume = len > 0 ? start : 0;
    mixer.fade_len = len > 0 ? (int32_t)len : 0;
}

// Volume moves linearly from fade_start to fade_end, one step per call. For example start 0, end
// 256 and length 4 give 0, 64, 128 and then 256, at which point the fade ends.
void sono_update_fade_tick() {
    if (mixer.fade_len == 0) return;
    if (mixer.fade_len <= mixer.fade_pos + 1) {
        mixer.fade_pos++;
        mixer.music_volume = mixer.fade_end;
        mixer.fade_len = 0;
        return;
    }
    int64_t v = mixer.fade_start +
                (int64_t)mixer.fade_pos * (mixer.fade_end - mixer.fade_start) / mixer.fade_len;
    mixer.music_volume = sono_clampi(v, 0, 256);
    mixer.fade_pos++;
}

void advance_pattern() {
    if (mixer.music_playing != 1) return;
    int p = mixer.pattern;
    uint8_t f = sono_rd8(pattern_addr(p) + 8);
    int next;
    // The stop flag wins over all other flags.
    if (f & PATTERN_FLAG_STOP) {
        sono_stop_music();
        return;
    }
    if (!(f & PATTERN_FLAG_LOOP_BACK)) {
        // The last pattern number has no successor either.
        if (p == 255 || p == INT32_MAX) {
            sono_stop_music();
            return;
        }
        next = p + 1;
    } else if ((f & PATTERN_FLAG_LOOP_START) || p == 0) {
        next = p;
    } else {
        next = 0;
        // Otherwise it searches backwards for the nearest loop start and falls back to pattern 0.
        // For example, from pattern 5 with the flag on pattern 2, the next pattern is 2.
        for (int q = p - 1; q >= 0; q--) {
            if (sono_rd8(pattern_addr(q) + 8) & PATTERN_FLAG_LOOP_START) {
                next = q;
                break;
            }
        }
    }
    mixer.pattern = next;
    sono_play_pattern(next);
}

void sono_set_note(int ch, int pitch, int inst, int vol, int effect, int param, int retrig, int pan) {
    // Channel -1 stops all audio instead of playing a note.
    if (ch == -1) {
        sono_kill_all_audio();
        return;
    }
    if ((unsigned)ch > 15) return;
    // A new note is the caller's own, at its own volume.
    if (pitch != 255) mixer.music_tail &= ~(1u << ch);
    set_channel_note(&mixer.channel[ch], pitch, inst, vol, effect, param, retrig, pan);
}

void sono_kill_all_audio() {
    // All channels are cut first, and then the music state is reset.
    for (int ci = 0; ci < SONO_NUM_CHANNELS; ci++) kill_channel(&mixer.channel[ci], 1);
    sono_stop_music();
}

int32_t sono_get_music_state(int n) {
    // Query 0 gives the current pattern, or -1 when music is not playing. Query 1 gives the index
    // of the channel that times the pattern, or 0 if there is none. Any other query gives -1.
    if (n == 0) return mixer.music_playing == 1 ? mixer.pattern : -1;
    if (n == 1) {
        sono_channel* c = get_leftmost_nonlooping_channel();
        return c ? c->index : 0;
    }
    return -1;
}

uint16_t sono_get_active_channels() {
    uint16_t m = 0;
    // Bit c is set for each channel still playing a track.
    for (int c = 0; c < SONO_NUM_CHANNELS; c++)
        if (mixer.channel[c].playing_track) m |= (uint16_t)(1u << c);
    return m;
}
