// Process inboxes: messages between processes and the system events sent to process 3.
#include "kernel/message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kato.h"
#include "kernel/app.h"
#include "kernel/process.h"

static buffer* rpm_buffer = nullptr;

// An inbox is one buffer: messages from its pos (the read offset) to len,
// each ending in a NUL; new ones go at len. The bytes before pos were read
// and are dropped once they are at least half the buffer's length, so every
// byte moves at most once on average however long the queue is.
constexpr int64_t INBOX_START_BYTES = 16384;
// An empty inbox that had grown past this gives its memory back.
constexpr uint64_t INBOX_KEEP_BYTES = 1 << 20;

// Bytes every inbox has allocated (their buffers' sizes).
static int64_t inbox_bytes_all = 0;

int64_t inbox_machine_bytes() { return inbox_bytes_all; }

// Programs' inboxes together hold at most this part of the machine's total
// beyond their first INBOX_OWN_BYTES each, so that messages nobody reads
// cannot starve running processes (the system's included) of memory, while
// a process that never reads can fill only that shared part: every inbox
// still takes INBOX_OWN_BYTES of messages however full the others are.
// System processes' inboxes are outside it: input and system events still
// reach them however full the others are.
constexpr int64_t INBOX_PROGRAM_SHARE_DIVISOR = 4;
constexpr int64_t INBOX_OWN_BYTES = 512 << 10;

static int64_t inbox_beyond_own(int64_t size) { return size > INBOX_OWN_BYTES ? size - INBOX_OWN_BYTES : 0; }

// Summed when an inbox grows (rare: buffers double), since a process's
// system flag may change after its inbox is made.
static int64_t program_inbox_bytes() {
    int64_t sum = 0;
    for (int i = 0; i < num_processes; i++) {
        const process_record* q = process[i];
        if (q && q->inbox && !process_is_system(q)) sum += inbox_beyond_own((int64_t)q->inbox->size);
    }
    return sum;
}

int64_t inbox_queued_bytes(const process_record* p) {
    return p && p->inbox ? (int64_t)p->inbox->len - p->inbox->pos : 0;
}

void create_inbox(process_record* p) {
    if (!p) return;
    p->inbox = create_buffer_2(INBOX_START_BYTES, BUFTAG_INBOX);
    if (p->inbox) inbox_bytes_all += (int64_t)p->inbox->size;
}

void destroy_inbox(process_record* p) {
    if (!p || !p->inbox) return;
    inbox_bytes_all -= (int64_t)p->inbox->size;
    destroy_buffer(p->inbox);
    p->inbox = nullptr;
}

// An inbox holds at most what the receiver's account, the machine's total
// and (for a program's inbox) the programs' share have room for; growth is
// counted at the size the buffer will take.
static bool inbox_has_room(const process_record* p, int64_t n) {
    if (process_memory_account(p) + n > PROCESS_MEMORY_LIMIT) return false;
    const buffer* in = p->inbox;
    int64_t end = (int64_t)in->len + n;
    int64_t grow = (uint64_t)end + 1 > in->size ? 2 * (end + 1) - (int64_t)in->size : 0;
    if (grow == 0) return true;
    int64_t shared = inbox_beyond_own((int64_t)in->size + grow) - inbox_beyond_own((int64_t)in->size);
    if (!process_is_system(p) && shared > 0 &&
        program_inbox_bytes() + shared > machine_memory_limit / INBOX_PROGRAM_SHARE_DIVISOR)
        return false;
    return machine_memory_in_use() + grow <= machine_memory_limit;
}

// Appends bytes at the end of the queue, the read offset kept.
static uint32_t inbox_append(process_record* p, const void* bytes, int64_t n, bool add_nul) {
    buffer* in = p->inbox;
    if (in->pos == in->len) in->pos = in->len = 0;  // empty: start at the front again
    if (!inbox_has_room(p, n + (add_nul ? 1 : 0))) return 0;
    uint64_t before = in->size;
    int32_t read_at = in->pos;
    in->pos = in->len;
    int64_t w = n > 0 ? bwrite(bytes, 1, n, in) : 0;
    if (add_nul) w += bwrite_uint8(0, in);
    in->pos = read_at;
    inbox_bytes_all += (int64_t)in->size - (int64_t)before;
    return (uint32_t)w;
}

uint32_t send_process_message(process_record* p, buffer* text) {
    if (!p || !text || !p->inbox) return 0;
    return inbox_append(p, text->data, text->len, true);
}

uint32_t send_process_message_string(process_record* p, const char* text) {
    if (!p || !text || !p->inbox) return 0;
    return inbox_append(p, text, (int64_t)strlen(text) + 1, false);  // with its NUL
}

// Drops the read front of an inbox when it is at least half of it; an empty
// inbox that grew large is replaced by a small one.
static void inbox_compact(process_record* p) {
    buffer* in = p->inbox;
    if (in->pos == in->len) {
        in->pos = in->len = 0;
        if (in->size > INBOX_KEEP_BYTES) {
            buffer* fresh = create_buffer_2(INBOX_START_BYTES, BUFTAG_INBOX);
            if (fresh) {
                inbox_bytes_all += (int64_t)fresh->size - (int64_t)in->size;
                destroy_buffer(in);
                p->inbox = fresh;
            }
        }
        return;
    }
    int64_t rest = (int64_t)in->len - in->pos;
    if (in->pos < rest) return;
    memmove(in->data, in->data + in->pos, (size_t)rest);
    memset(in->data + rest, 0, (size_t)in->pos);  // the freed tail, as the buffer keeps it
    in->len = (int32_t)rest;
    in->pos = 0;
}

buffer* read_process_message(process_record* p, buffer* out) {
    if (!p || !p->inbox || p->inbox->len <= p->inbox->pos) return nullptr;
    buffer* in = p->inbox;
    if (!out) {
        if (!rpm_buffer) rpm_buffer = create_buffer_2(4096, BUFTAG_INBOX);
        out = rpm_buffer;
        bclear(out);
    }
    const uint8_t* at = in->data + in->pos;
    int64_t left = (int64_t)in->len - in->pos;
    const void* nul = memchr(at, 0, (size_t)left);
    int64_t n = nul ? (const uint8_t*)nul - at + 1 : left;
    bwrite(at, 1, n, out);
    in->pos += (int32_t)n;
    inbox_compact(p);
    return out;
}

void post_to_window_manager(buffer* text) {
    if (process_record* wm = get_process(FW_WM_PID)) send_process_message(wm, text);
}

void post_to_window_manager_string(const char* text) {
    if (process_record* wm = get_process(FW_WM_PID)) send_process_message_string(wm, text);
}

// The first REPORT_TEXT_MAX bytes of text, escaped, then how much more
// there was: an event and its log line cost the same for any longer text.
static void append_bounded_escaped(buffer* b, const char* text) {
    size_t n = strnlen(text, REPORT_TEXT_MAX + 1);
    if (n <= REPORT_TEXT_MAX) {
        bappend_str_escaped(b, text);
        return;
    }
    static char head[REPORT_TEXT_MAX + 64];
    memcpy(head, text, REPORT_TEXT_MAX);
    snprintf(head + REPORT_TEXT_MAX, 64, "... (%zu more bytes)", strlen(text) - REPORT_TEXT_MAX);
    bappend_str_escaped(b, head);
}

void notify(const char* text) {
    buffer* b = create_buffer_2(1024, BUFTAG_INBOX);
    bappend_str(b, "{event=\"user_notification\",content=\"");
    append_bounded_escaped(b, text ? text : "");
    bappend_str(b, "\"}");
    post_to_window_manager(b);
    destroy_buffer(b);
}

void report_error(const char* text) {
    if (!text) text = "unknown error";
    buffer* b = create_buffer_2(1024, BUFTAG_INBOX);
    bappend_str(b, "{event=\"report_error\",content=\"");
    append_bounded_escaped(b, text);
    char tail[128];
    snprintf(tail, sizeof tail, "\",_from=%lld,_sent_t=%lld,_flags=%d}", cproc ? (long long)cproc->id : 0LL,
             (long long)os_get_time(), process_system_flag(cproc));
    bappend_str(b, tail);
    post_to_window_manager(b);
    destroy_buffer(b);
    kato_debugf("SYSTEM ERROR: %.*s\n", (int)REPORT_TEXT_MAX, text);
}
