// fxu blocks: any bytes read without leaving the input; what reads back
// packs again to the same elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/buffer.h"
#include "storage/fxu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fxu_header h;
    int64_t hl = fxu_read_header(data, size, &h);
    if (hl < 0 || h.count > (1u << 16)) return 0;
    std::vector<uint8_t> elems((size_t)h.count);
    int64_t used = fxu_read_body(data, size, hl, h, elems.data(), elems.size());
    if (used < 0) return 0;
    if ((size_t)used > size) abort();

    buffer* b = create_buffer_2(0, 0);
    // A depth other than 1 is only kept by a block of three dimensions.
    uint8_t dims = h.dims > 3 ? 3 : h.dims;
    if (h.depth != 1) dims = 3;
    if (h.height != 1 && dims < 2) dims = 2;
    fxu_write(b, 3, dims, h.width, h.height, h.depth, elems.data(), 4);
    fxu_header h2;
    int64_t hl2 = fxu_read_header(b->data, (size_t)b->len, &h2);
    std::vector<uint8_t> again((size_t)h2.count);
    if (hl2 < 0 || h2.count != h.count) abort();
    if (fxu_read_body(b->data, (size_t)b->len, hl2, h2, again.data(), again.size()) != b->len) abort();
    if (again != elems) abort();
    destroy_buffer(b);
    return 0;
}
