// Measures recorded device output: interleaved stereo int16 frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace audio_test {

struct sound_span {
    size_t first = 0, last = 0;  // first and last frame whose left sample exceeds the threshold
    bool any = false;
};

inline sound_span find_sound(const std::vector<int16_t>& lr, int threshold = 64) {
    sound_span s;
    for (size_t f = 0; f < lr.size() / 2; f++) {
        if (std::abs(lr[2 * f]) <= threshold) continue;
        if (!s.any) s.first = f;
        s.last = f;
        s.any = true;
    }
    return s;
}

// The sounding stretches of the left channel: runs of frames above the
// threshold, split where at least min_gap frames in a row are not.
inline std::vector<sound_span> find_sounds(const std::vector<int16_t>& lr, int threshold, size_t min_gap) {
    std::vector<sound_span> spans;
    for (size_t f = 0; f < lr.size() / 2; f++) {
        if (std::abs(lr[2 * f]) <= threshold) continue;
        if (spans.empty() || f - spans.back().last > min_gap) spans.push_back(sound_span{f, f, true});
        spans.back().last = f;
    }
    return spans;
}

// Frequency of the left channel over frames [from, to) from its upward zero
// crossings.
inline double zero_crossing_hz(const std::vector<int16_t>& lr, size_t from, size_t to, int rate = 44100) {
    size_t ups = 0, first_up = 0, last_up = 0;
    for (size_t f = from + 1; f < to && f < lr.size() / 2; f++) {
        if (lr[2 * (f - 1)] < 0 && lr[2 * f] >= 0) {
            if (ups == 0) first_up = f;
            last_up = f;
            ups++;
        }
    }
    if (ups < 2) return 0;
    return (double)(ups - 1) * rate / (double)(last_up - first_up);
}

inline int peak_between(const std::vector<int16_t>& lr, size_t from, size_t to) {
    int p = 0;
    for (size_t i = 2 * from; i < 2 * to && i < lr.size(); i++) p = std::max(p, std::abs((int)lr[i]));
    return p;
}

}  // namespace audio_test
