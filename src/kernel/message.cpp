// Process inboxes: messages between processes and the system events sent to process 3.
#include "kernel/message.h"

#include <cstdio>
#include <cstring>

#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/process.h"

static buffer* rpm_buffer = nullptr;

// An inbox is part of its process's memory account: a message that would take
// the account past the limit is refused.
static bool inbox_has_room(const process_record* p, int64_t n) {
    return process_memory_account(p) + n <= PROCESS_MEMORY_LIMIT;
}

uint32_t send_process_message(process_record* p, buffer* text) {
    if (!p || !text || !p->inbox) return 0;
    if (!inbox_has_room(p, text->len + 1)) return 0;
    buffer* in = p->inbox;
    in->pos = in->len;
    int64_t n = text->len > 0 ? bwrite(text->data, 1, text->len, in) : 0;
    n += bwrite_uint8(0, in);
    return (uint32_t)n;
}

uint32_t send_process_message_string(process_record* p, const char* text) {
    if (!p || !text || !p->inbox) return 0;
    if (!inbox_has_room(p, (int64_t)strlen(text) + 1)) return 0;
    buffer* in = p->inbox;
    in->pos = in->len;
    int64_t n = bwrite(text, 1, (int64_t)strlen(text) + 1, in);  // with its NUL
    return (uint32_t)n;
}

buffer* read_process_message(process_record* p, buffer* out) {
    if (!p || !p->inbox || p->inbox->len == 0) return nullptr;
    buffer* in = p->inbox;
    if (!out) {
        if (!rpm_buffer) rpm_buffer = create_buffer_2(4096, BUFTAG_INBOX);
        out = rpm_buffer;
        bclear(out);
    }
    const void* nul = memchr(in->data, 0, (size_t)in->len);
    int64_t n = nul ? (const uint8_t*)nul - in->data + 1 : in->len;
    bwrite(in->data, 1, n, out);
    bcrop(in, n, in->len - n);
    return out;
}

// Posts a finished event text to process 3, if there is one.
static void post_to_process_3(buffer* text) {
    process_record* p3 = get_process(FW_WM_PID);
    if (p3) send_process_message(p3, text);
}

void notify(const char* text) {
    buffer* b = create_buffer_2(1024, BUFTAG_INBOX);
    bappend_str(b, "{event=\"user_notification\",content=\"");
    bappend_str_escaped(b, text ? text : "");
    bappend_str(b, "\"}");
    post_to_process_3(b);
    destroy_buffer(b);
}

void report_error(const char* text) {
    if (!text) text = "unknown error";
    buffer* b = create_buffer_2(1024, BUFTAG_INBOX);
    bappend_str(b, "{event=\"report_error\",content=\"");
    bappend_str_escaped(b, text);
    char tail[128];
    snprintf(tail, sizeof tail, "\",_from=%lld,_sent_t=%lld,_flags=%d}", cproc ? (long long)cproc->id : 0LL,
             (long long)os_get_time(), cproc ? (int)cproc->is_system : 0);
    bappend_str(b, tail);
    post_to_process_3(b);
    destroy_buffer(b);
    kato_debugf("SYSTEM ERROR: %s\n", text);
}
