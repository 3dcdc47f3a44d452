// base64: decoding any text in pieces equals decoding it whole; encoding
// any bytes decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/base64.h"

// Each input is checked twice: the text is decoded whole and in pieces and the two results must
// agree, then the bytes are encoded and decoded again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = (const char*)data;
    // Four text characters decode to at most three bytes, so size*3/4 plus 4 spare bytes holds any
    // result; for example, 10 characters get 7 + 4 = 11 bytes.
    std::vector<uint8_t> whole(size * 3 / 4 + 4), parts(size * 3 / 4 + 4);
    base64_decodestate s;
    base64_init_decodestate(&s);
    size_t n = base64_decode_block(text, size, whole.data(), &s);
    base64_init_decodestate(&s);
    size_t m = 0;
    // Pieces of at most three characters never line up with four-character groups, so the decode
    // state must carry partial groups across calls; size 7 goes in as pieces of 3, 3 and 1.
    for (size_t i = 0; i < size; i += 3) m += base64_decode_block(text + i, size - i < 3 ? size - i : 3, parts.data() + m, &s);
    if (n != m || memcmp(whole.data(), parts.data(), n) != 0) abort();

    std::vector<char> enc(base64_encoded_size(size) + 8);
    base64_encodestate e;
    base64_init_encodestate(&e);
    size_t k = base64_encode_block(data, size, enc.data(), &e);
    // The block-end call writes what the encoder still holds from a final partial group, and k
    // adds those characters so it can be checked against base64_encoded_size.
    k += base64_encode_blockend(enc.data() + k, &e);
    if (k != base64_encoded_size(size)) abort();
    std::vector<uint8_t> dec(size + 4);
    base64_init_decodestate(&s);
    if (base64_decode_block(enc.data(), k, dec.data(), &s) != size || memcmp(dec.data(), data, size) != 0) abort();
    return 0;
}
