// The default wavetable and default instrument 0 that every process starts with.
#include <cmath>

#include "audio/sono.h"
#include "base/fwc_num.h"
#include "base/rng.h"

// Node 0 is a mix node whose volume follows envelope 0 (0 to 32, times the
// channel volume); node 1 is a sine oscillator (wavetable slot 0) under it,
// taking its volume, pitch and tune from node 0 unchanged, so a note sounds
// at its own pitch (57 at 440 Hz).
const uint8_t sono_inst0_nodes[64] = {
    0x00, 0x01, 0x00, 0x00, 0x06, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

const uint8_t sono_inst0_wt[8] = {0x00, 0xF8, 0x0A, 0xFF, 0x80, 0xF7, 0x0D, 0x01};

// Envelope 0: ADSR with no attack, decay or release and full sustain, so a
// note holds its level until it is released.
const uint8_t sono_inst0_env[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0};

void sono_build_default_wavetable(int16_t* dst, uint64_t rng[4]) {
    // 16 tables of noise
    xoshiro256ss_seed_state(rng, 0x12345678);
    for (int n = 0; n < 16 * 1024; n++) dst[n] = (int16_t)(uint16_t)(xoshiro256ss(rng) & 0xFFFF);

    for (int i = 0; i < 64; i++) {
        int16_t* sine_tri = dst + (16 + i) * 1024;
        int16_t* skew = dst + (80 + i) * 1024;
        int16_t* ramp_sq = dst + (144 + i) * 1024;
        int16_t* pulse = dst + (208 + i) * 1024;
        int d = -(((64 - i) * (64 - i)) / 16);
        int peak = (int)fwc_double_to_i64(i * 512.0 * 0.015625 + 512.0);
        double k = i * i * 0.000244140625;
        double duty = i * 0.0078125 + 0.5;
        for (int n = 0; n < 1024; n++) {
            // sine morphing into a triangle
            int u = (n - 256) & 1023;
            int tri = u <= 511 ? u - 256 : 768 - u;
            double s = n ? -sin(2.0 * (n * 3.141562) * 0.0009765625) : 0.0;
            int64_t v = fwc_double_to_i64(s * 32767.0 * (64 - i) + tri * 127.99 * i);
            sine_tri[n] = (int16_t)(v / 64);

            // triangle with its peak moving right
            int w = (n + d) & 1023;
            double t = w < peak ? (double)w / peak : w > peak ? (double)(1024 - w) / (1024 - peak) : 1.0;
            skew[n] = (int16_t)fwc_double_to_i64(t * 65535.0 - 32768.0);

            // ramp morphing into a square
            double x = n * 0.0009765625;
            double y = x * (1.0 - k);
            if (x >= 0.5) y += k;
            ramp_sq[n] = (int16_t)fwc_double_to_i64(y * 65534.0 - 32767.0);

            pulse[n] = x <= duty ? -32767 : 32767;
        }
    }
}

const int16_t* sono_default_wavetable(uint64_t rng[4]) {
    static int16_t table[SONO_DEFAULT_WT_SAMPLES];
    static bool built;
    if (!built) {
        sono_build_default_wavetable(table, rng);
        built = true;
    }
    return table;
}
