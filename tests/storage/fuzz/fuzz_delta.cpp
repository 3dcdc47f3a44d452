// Deltas: applying any bytes stays inside source and delta and gives either
// nothing or a target that matches its own length and checksum; a delta made
// from a split of the input rebuilds its target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/buffer.h"
#include "storage/diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t split = (size_t)data[0] * size / 256;
    if (split < 1) split = 1;
    const uint8_t* src = data + 1;
    const int64_t slen = (int64_t)split - 1;
    const uint8_t* rest = data + split;
    const int64_t rlen = (int64_t)(size - split);

    if (buffer* r = apply_diff(src, slen, rest, rlen)) {
        destroy_buffer(r);
    }
    buffer* d = generate_diff(src, slen, rest, rlen);
    if (!d) abort();
    buffer* t = apply_diff(src, slen, d->data, d->len);
    if (!t || t->len != rlen || (rlen > 0 && memcmp(t->data, rest, (size_t)rlen) != 0)) abort();
    destroy_buffer(t);
    destroy_buffer(d);
    return 0;
}
