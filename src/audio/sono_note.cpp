// Notes: a note, instrument, volume, effect and pan set on a channel, with
// its legato rule and envelope restarts; stopping and resetting a channel.
// The note command of the engine's interface (sono_set_note), which can also
// stop everything, is with the tracks and music in sono_tracker.cpp.
#pragma GCC optimize("O3")
#include "audio/sono_internal.h"

// Sets, stops and resets a channel's note. set_channel_note applies one row, where 255 in pitch,
// instrument, volume or effect keeps the old value, and an instrument above 255 kills the channel
// instead. A changed instrument grabs and prepares a new node tree, and a new note restarts the
// envelopes unless the legato rule holds. kill_channel plays an all-255 row and clears
// playing_track; with reset set, it also clears the note state and the node tree.
void reset_note_state(sono_channel* c) {
    c->inst = 255;
    c->vol = 0;
    c->pan = 0;
    c->pitch = 48;
    c->extra = 0;
    c->note_on = 0;
    c->cur_pitch = 0x300000;
    c->cur_vol = 0;
    c->inst_arg = 255;
}

// (the instrument goes with its tree: a note with the same number grabs it again)
void cut_node_tree(sono_channel* c) {
    c->inst = 255;
    c->max_depth = 0;
    for (int k = 0; k < 8; k++) c->node_state[k].kind = NODE_KIND_NONE;
    for (int k = 0; k < SONO_MAX_CHANNEL_NODES; k++) {
        c->node_state[k].echo_pos = 0;
        c->node_state[k].echo_prev_delay = -1;
        c->node_state[k].echo_prev_fb = -1;
    }
}

void kill_channel(sono_channel* chan, int reset) {
    // Instrument 255 is not above 255, so this does not recurse; pitch 255 turns the note off and
    // zeroes ticks_off if a note was on.
    set_channel_note(chan, 255, 255, 255, 255, 255, 0, SONO_KEEP_PAN);
    chan->playing_track = 0;
    if (reset) {
        reset_note_state(chan);
        cut_node_tree(chan);
    }
}

static void restart_envelopes(sono_channel* c) {
    c->extra = 0;
    c->vib_phase = 0;
    for (int k = 0; k < 8; k++) {
        sono_node* nd = &c->node_state[k];
        // Every value slot's random level is redrawn on each restart, at 0..65279.
        if (!(nd->flags & NODE_FLAG_KEEP_PHASE)) nd->phase = 0;
        for (int m = 0; m < 7; m++) {
            uint32_t mv = (uint32_t)nd->def_addr + 4u + 4u * (uint32_t)m;
            uint8_t fl = sono_rd8(mv);
            // Only slots whose flag byte has 4 set and 8 clear get their envelope retriggered.
            if ((fl & 4) && !(fl & 8)) retrigger_mval_env_tick(c, nd, m, mv);
            nd->rnd_level[m] = (int32_t)(sono_random() % 65280u);
        }
    }
}

void set_channel_note(sono_channel* c, int pitch, int inst, int vol, int effect, int param, int retrig, int pan) {
    int old_inst = c->inst, old_pitch = c->pitch, old_note_on = c->note_on;
    c->tick_len = SONO_TICK_FRAMES;
    // The unsigned cast sends negative instruments, such as -1, to the kill path as well.
    if ((unsigned)inst > 255) {
        kill_channel(c, 1);
        return;
    }
    c->prev_vol = c->vol;
    c->prev_pan = c->pan;
    c->prev_pitch = c->pitch;
    c->prev_extra = c->extra;
    c->inst_arg = inst;
    if (pitch != 255) c->pitch = pitch;
    if (inst != 255) c->inst = inst;
    if (vol != 255) c->vol = vol;
    if (effect != 255) {
        c->effect = effect;
        c->param = param;
    }
    // This runs on the stored effect, so a digit kept from an earlier row is also rewritten.
    switch (c->effect) {
    case '1': c->effect = 's'; break;
    case '2': c->effect = 'v'; break;
    case '3': c->effect = '-'; break;
    case '4': c->effect = '<'; break;
    case '5': c->effect = '>'; break;
    default: break;
    }
    c->note_on = pitch != 255;
    if (old_note_on && pitch == 255) c->ticks_off = 0;
    if (!old_note_on && pitch != 255) c->ticks_on = 0;
    if (c->inst != old_inst) {
        grab_node_tree(c);
        prepare_nodes_for_new_instrument(c);
    }
    // Off a track, the current values jump at once; on a track, only on a row's first tick, where
    // 's' keeps the pitch and 's' or 'f' keeps the volume.
    if (!c->playing_track) {
        c->cur_pitch = sono_shl16(c->pitch);
        c->cur_vol = sono_shl16(c->vol);
    } else if (c->tick_in_row == 0) {
        if (c->effect != 's') c->cur_pitch = sono_shl16(c->pitch);
        if (c->effect != 's' && c->effect != 'f') c->cur_vol = sono_shl16(c->vol);
    }
    if (c->note_on) {
        // Example: the note is held, the instrument is the same and the pitch changes under effect
        // 's', so the envelopes keep running.
        bool legato = old_note_on && (c->pitch == old_pitch || c->effect == 's' || c->inst_arg == 255) &&
                      c->inst == old_inst && (!(c->inst_flags & 1) || c->inst_arg == 255) && c->effect != 'r' &&
                      !retrig;
        if (!legato) restart_envelopes(c);
    }
    if (pan != SONO_KEEP_PAN) c->pan = sono_clampi(pan, -127, 127);
    // Here param 128 gives pan 0 and param 0 gives -128, set after the clamp above.
    if (c->effect == 'p') c->pan = (int32_t)((int64_t)c->param - 128);
}
