// Node trees: a channel's instrument read into its node records (stereo
// twins included), the resets for a new instrument and an envelope
// counter's restart for a new note.
#pragma GCC optimize("O3")
#include "audio/sono_internal.h"

// An instrument of 255 means no instrument: all eight nodes become empty and nothing is read.
void grab_node_tree(sono_channel* chan) {
    chan->max_depth = 0;
    if (chan->inst == 255) {
        for (int n = 0; n < 8; n++) chan->node_state[n].kind = NODE_KIND_NONE;
        return;
    }
    // An instrument is a 512-byte record holding eight 32-byte node records. Byte 479 holds the
    // flags, whose bit 1 is stereo, and bytes 480 to 495 hold four 4-byte wavetable descriptors.
    uint32_t a = (uint32_t)chan->base_addr + 0x10000u + (uint32_t)chan->inst * 512u;
    chan->inst_flags = sono_rd8(a + 479);
    chan->stereo = chan->inst_flags & 2;
    for (int n = 0; n < 8; n++) {
        sono_node* nd = &chan->node_state[n];
        uint32_t d = a + 32u * (uint32_t)n;
        uint8_t b0 = sono_rd8(d), b1 = sono_rd8(d + 1);
        nd->def_addr = (int32_t)(d & SONO_RAM_MASK);
        nd->parent = b0 & 15;
        nd->op = b0 >> 4;
        nd->kind = b1 & 15;
        nd->wt_slot = b1 >> 4;
        nd->flags = sono_rd8(d + 2);
        nd->aux = sono_rd8(d + 3);
        nd->is_twin = 0;
        nd->twin = -1;
        // A node whose parent index lies below its own index sits one level deeper than that
        // parent. Any other node, including node 0, is a root at depth 0, so a parent index that
        // points forward is treated as a root.
        nd->depth = nd->parent < n ? chan->node_state[nd->parent].depth + 1 : 0;
        if (nd->depth > chan->max_depth) chan->max_depth = nd->depth;
        if (nd->kind == NODE_KIND_OSC) {
            // Only the low two bits of the slot are used to pick one of the four descriptors. The
            // table address is the 16-bit value times 256, and a height of 0 means 256.
            uint32_t desc = a + 480u + 4u * (nd->wt_slot & 3u);
            nd->wt_addr = (int32_t)(sono_rd16(desc) * 256u);
            nd->wt_log2w = sono_rd8(desc + 2);
            // widths above 2^15 are not playable; such a node renders silence
            nd->wt_width = nd->wt_log2w <= 15 ? 1 << nd->wt_log2w : 0;
            uint8_t h = sono_rd8(desc + 3);
            nd->wt_height = h ? h : 256;
        }
    }
    sono_node* st = &chan->node_state[STEREO_NODE_INDEX];
    // The stereo node record is wiped, so its output pointer must be bound again to this channel's
    // buffer.
    sono_clear_record(st, sizeof *st);
    st->output = mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES + STEREO_NODE_INDEX];
    if (!chan->stereo) return;
    for (int j = 0; j < 7; j++) {
        sono_node* src = &chan->node_state[j];
        // Each depth-1 node of kind 8 or above, and not itself a twin, gets a copy in the first
        // empty slot after it. The copy is parented to the stereo node; if there is no empty slot,
        // the node gets no twin. For example node 1 with slots 5 to 7 empty is copied to 5.
        if (src->depth != 1 || src->kind < 8 || src->is_twin) continue;
        for (int k = j + 1; k < 8; k++) {
            sono_node* dst = &chan->node_state[k];
            if (dst->kind != NODE_KIND_NONE) continue;
            memcpy((void*)dst, (const void*)src, SONO_NODE_TWIN_COPY_BYTES);
            dst->is_twin = 1;
            dst->parent = STEREO_NODE_INDEX;
            src->twin = (int8_t)k;
            break;
        }
    }
}

void prepare_nodes_for_new_instrument(sono_channel* chan) {
    for (int n = 0; n < SONO_MAX_CHANNEL_NODES; n++) {
        sono_node* nd = &chan->node_state[n];
        // Echo state is reset, and echo node outputs are zeroed so the old instrument's echo does
        // not sound under the new one.
        nd->echo_prev_delay = -1;
        nd->echo_prev_fb = -1;
        nd->echo_pos = 0;
        if (nd->kind == NODE_KIND_ECHO)
            memset(mixer.node_output[chan->index * SONO_MAX_CHANNEL_NODES + n], 0,
                   sizeof mixer.node_output[0]);
    }
    if (chan->index >= 0 && chan->index < SONO_NUM_CHANNELS)
        memset(mixer.snap_ring_synced[chan->index], 0, sizeof mixer.snap_ring_synced[0]);
}

void retrigger_mval_env_tick(sono_channel* chan, sono_node* node, int m, uint32_t mval_addr) {
    uint32_t env = env_addr(chan, sono_rd8(mval_addr + 3) & 15);
    uint8_t eflags = sono_rd8(env + 1);
    // Only envelopes with flag 16, or of type 2 in the low nibble of byte 0, resume mid-way. All
    // others restart at tick 0.
    if (!(eflags & 16) && (sono_rd8(env) & 15) != 2) {
        node->env_tick[m] = 0;
        return;
    }
    int64_t d = get_spd(sono_rd8(env + 2), chan);
    int64_t b5 = sono_rd8(env + 5);
    int64_t counter = b5 * d;
    // With flag 8 the start is random in [0, b5 * d).
    if ((eflags & 8) && b5) counter = (int64_t)(sono_random() % (uint64_t)(b5 * d));
    int64_t ls = sono_rd8(env + 3), le = sono_rd8(env + 4);
    // A start past the loop end wraps into the loop. For example ls 2, le 4, d 10 and counter 55
    // gives 20 + 35 % 20 = 35.
    if (le > ls && counter >= le * d) counter = ls * d + (counter - ls * d) % ((le - ls) * d);
    node->env_tick[m] = (int32_t)counter;
}
