// Legacy packed code: any bytes decode without leaving input or output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "storage/fxa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> out(FXA_MAX_OUTPUT + 1);
    for (int capacity : {FXA_MAX_OUTPUT, 17}) {
        int n = fxa_decompress(data, size, out.data(), capacity);
        if (n < 0 || n > capacity || out[(size_t)n] != 0) abort();
    }
    return 0;
}
