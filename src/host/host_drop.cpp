// Host files dropped onto the window: copied to the RAM drive, then
// announced to process 3.
#include <cstdio>

#include "base/buffer.h"
#include "host/host_api.h"
#include "kernel/message.h"
#include "kernel/process.h"
#include "storage/pdisk.h"

void dropped_file_ram_path(const char* host_path, char* out) {
    const char* base = host_path;
    for (const char* p = host_path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    snprintf(out, 1024, "/ram/drop/%s", base);
    for (char* p = out; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '/' || c == '_';
        if (!ok) *p = '_';
    }
}

void process_dropped_file(const char* host_path) {
    if (!host_path) return;
    char ram_path[1024];
    dropped_file_ram_path(host_path, ram_path);
    // The host file is read before anything is opened, so an empty file or a
    // folder leaves no trace on the RAM drive.
    buffer* data = create_buffer_from_file(host_path);
    if (!data) return;
    if (data->len == 0) {
        destroy_buffer(data);
        notify("** dropping folders (and size zero files) currently not supported **");
        return;
    }
    pfile_slot* f = pfopen(ram_path, "wf");
    if (!f) {
        destroy_buffer(data);
        return;
    }
    destroy_buffer(f->contents);
    data->pos = 0;
    f->contents = data;
    pfclose(f);
    buffer* b = create_buffer_2(1024, BUFTAG_INBOX);
    bappend_str(b, "{event=\"drop_items\",items={{fod_type=\"file_reference\",fullpath=\"");
    bappend_str_escaped(b, ram_path);
    bappend_str(b, "\"}}}");
    post_to_window_manager(b);
    destroy_buffer(b);
}
