// Runs a fuzz target without the fuzzing engine: every file of the corpus
// folders given, then a fixed number of seeded mutations of them.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The target is linked in from one of the fuzz files, and this driver calls it the same way the
// engine would.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The engine never passes a null pointer, even for an empty input.
static int run(const std::vector<uint8_t>& in) {
    static const uint8_t empty = 0;
    // An empty vector's data() may be null, so an empty input passes the address of a static byte
    // with size 0.
    return LLVMFuzzerTestOneInput(in.empty() ? &empty : in.data(), in.size());
}

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> inputs;
    long mutations = 2000;
    for (int i = 1; i < argc; i++) {
        // A "-runs=N" argument sets the number of mutation rounds instead of naming a folder;
        // "-runs=0" replays only the corpus files and the empty input.
        if (strncmp(argv[i], "-runs=", 6) == 0) {
            mutations = atol(argv[i] + 6);
            continue;
        }
        DIR* d = opendir(argv[i]);
        // An argument that cannot be opened as a folder is skipped without a message.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            // This skips ".", ".." and hidden files.
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string(argv[i]) + "/" + e->d_name, std::ios::binary);
            inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        closedir(d);
    }
    // The empty input is always run, and it keeps inputs non-empty so that rng() % inputs.size()
    // below never divides by zero.
    inputs.push_back({});
    long runs = 0;
    for (const auto& in : inputs) {
        run(in);
        runs++;
    }
    // With a fixed seed, the same corpus and round count give the same mutated inputs on every
    // run.
    std::mt19937 rng(12345);
    for (long round = 0; round < mutations; round++) {
        std::vector<uint8_t> m = inputs[rng() % inputs.size()];
        // Each round applies between 1 and 4 edits.
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; e++) {
            switch (rng() % 4) {
                case 0:
                    if (!m.empty()) m[rng() % m.size()] ^= (uint8_t)(1u << (rng() % 8));
                    break;
                case 1:
                    // This truncates to a random length below the current one; size 5 becomes 0 to
                    // 4.
                    if (!m.empty()) m.resize(rng() % m.size());
                    break;
                case 2:
                    // A random byte goes in before a random existing position, or at the start of
                    // an empty input, so it never goes past the last byte.
                    m.insert(m.begin() + (long)(m.empty() ? 0 : rng() % m.size()), (uint8_t)rng());
                    break;
                default:
                    if (!m.empty()) m[rng() % m.size()] = (uint8_t)rng();
            }
        }
        run(m);
        runs++;
    }
    printf("replayed %ld inputs\n", runs);
    return 0;
}
