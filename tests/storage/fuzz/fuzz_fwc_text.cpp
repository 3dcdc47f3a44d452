// Text cartridges: any bytes unpack into RAM files inside the folder only,
// and what was unpacked packs (base64 or hex) and unpacks again to the same
// files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/buffer.h"
#include "storage/fwc_cart.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

void quiet(const char*) {}

std::map<std::string, std::string> ram_files() {
    std::map<std::string, std::string> out;
    for (const auto& s : pfile) {
        if (s.kind != PFILE_KIND_RAM) continue;
        std::string o((const char*)s.origin->data, (size_t)s.origin->len);
        if (s.flags & PFILE_FLAG_FOLDER) out[o].assign(1, '/');
        else out[o].assign((const char*)s.contents->data, (size_t)s.contents->len);
    }
    return out;
}

void unpack(buffer* b) {
    pfile_reset();
    mount_ram_folder("/ram");
    pmkdir("/ram/a");
    b->pos = 0;
    populate_ram_folder_from_fwc_buffer("/ram/a", b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    storage_env env{};
    env.print = quiet;
    storage_set_env(env);
    pfile_init();

    buffer* b = create_buffer_2((int64_t)size, 0);
    bwrite(data, 1, (int64_t)size, b);
    unpack(b);
    destroy_buffer(b);
    const auto first = ram_files();
    for (const auto& f : first)
        if (f.first != "/ram" && f.first != "/ram/a" && f.first.rfind("/ram/a/", 0) != 0) abort();

    for (int hex = 0; hex < 2; hex++) {
        buffer* packed = create_buffer_2(0, 0);
        pfile_reset();
        mount_ram_folder("/ram");
        pmkdir("/ram/a");
        // Rebuild the unpacked entries as they were: a folder named like a
        // cartridge is a plain folder here, not a new cartridge mount.
        {
            automount_block no_automount;
            for (const auto& f : first) {
                if (f.first == "/ram" || f.first == "/ram/a") continue;
                if (f.second == "/") {
                    pmkdir(f.first.c_str());
                } else if (pfile_slot* w = pfopen(f.first.c_str(), "w")) {
                    pfwrite(f.second.data(), 1, (int64_t)f.second.size(), w);
                    pfclose(w);
                }
            }
        }
        if (write_fwc_from_ram_files(packed, "/ram/a", hex) != 0) abort();
        unpack(packed);
        destroy_buffer(packed);
        if (ram_files() != first) abort();
    }
    pfile_reset();
    storage_reset_env();
    return 0;
}
