// ROM cartridges: any bytes unpack into RAM files inside the folder only,
// and what was unpacked packs and unpacks again to the same files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/buffer.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    storage_env env{};
    env.print = quiet;
    storage_set_env(env);
    pfile_init();
    pfile_reset();
    mount_ram_folder("/ram");

    buffer* b = create_buffer_2((int64_t)size, 0);
    bwrite(data, 1, (int64_t)size, b);
    b->pos = 0;
    populate_ram_folder_from_fwc_rom_buffer("/ram/a", b);
    destroy_buffer(b);

    auto first = ram_files();
    for (const auto& f : first)
        if (f.first.rfind("/ram/a/", 0) != 0) abort();

    buffer* packed = create_buffer_2(0, 0);
    if (write_fwc_rom_from_ram_files(packed, "/ram/a", 0) == 0) {
        pfile_reset();
        mount_ram_folder("/ram");
        packed->pos = 0;
        populate_ram_folder_from_fwc_rom_buffer("/ram/a", packed);
        auto second = ram_files();
        // Folders made implicitly by files need no entry of their own.
        for (const auto& f : first)
            if (f.second != std::string(1, '/') && second[f.first] != f.second) abort();
    }
    destroy_buffer(packed);
    pfile_reset();
    storage_reset_env();
    return 0;
}
