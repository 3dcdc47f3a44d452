/*
 * Tests the kernel's message paths on bare records added straight to the process table. It covers
 * inbox queueing and reads, the event texts that notify and report_error send to the process with
 * id 3, and how a file dropped from the host is copied under /ram/drop and announced. Messages are
 * stored with a trailing NUL and read oldest first. A read goes either into a shared buffer
 * cleared for each read or onto the end of a given one.
 */
#include "kernel/message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "host/host_api.h"
#include "kernel/process.h"
#include "storage/pdisk.h"

namespace {

// Puts bare records (inbox only, no script state) into the table.
struct Table {
    std::vector<std::unique_ptr<process_record>> recs;
    // The table's count and cproc at construction. The destructor puts both back, so the records
    // add placed drop out of the table.
    process_record* saved_cproc = cproc;
    int saved_num = num_processes;
    process_record* add(uint64_t id, const char* path = "/apps/x.lua") {
        recs.emplace_back(new process_record{});
        process_record* p = recs.back().get();
        p->id = id;
        // System status comes only from the eight-byte prefix "/system/".
        p->is_system = strncmp(path, "/system/", 8) == 0;
        p->inbox = create_buffer_2(16384, BUFTAG_INBOX);
        process[num_processes++] = p;
        return p;
    }
    ~Table() {
        for (auto& r : recs) destroy_buffer(r->inbox);
        num_processes = saved_num;
        cproc = saved_cproc;
    }
};

std::string text_of(buffer* b) { return std::string((const char*)b->data, (size_t)b->len); }

TEST(Messages, InboxOrderAndCrop) {
    Table t;
    process_record* p = t.add(9);
    EXPECT_EQ(read_process_message(p, nullptr), nullptr);
    // Five text bytes plus the stored NUL make 6. A null target takes nothing and returns 0.
    EXPECT_EQ(send_process_message_string(p, "{a=1}"), 6u);
    buffer* m = create_buffer_from_str("{b=2}");
    EXPECT_EQ(send_process_message(p, m), 6u);
    destroy_buffer(m);
    EXPECT_EQ(send_process_message_string(nullptr, "x"), 0u);

    buffer* got = read_process_message(p, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(text_of(got), std::string("{a=1}\0", 6));
    EXPECT_EQ(text_of(p->inbox), std::string("{b=2}\0", 6));

    // A given out buffer is appended at its position.
    buffer* out = create_buffer_from_str(">");
    EXPECT_EQ(read_process_message(p, out), out);
    // The message is appended after the ">" already in the out buffer, and that same buffer is
    // returned.
    EXPECT_EQ(text_of(out), std::string(">{b=2}\0", 7));
    EXPECT_EQ(p->inbox->len, 0);
    EXPECT_EQ(read_process_message(p, out), nullptr);
    destroy_buffer(out);

    // The shared buffer is cleared for each read.
    send_process_message_string(p, "{long=1234567}");
    send_process_message_string(p, "{s}");
    read_process_message(p, nullptr);
    // Without the clearing, the short message would keep the tail of the long one read before it.
    EXPECT_EQ(text_of(read_process_message(p, nullptr)), std::string("{s}\0", 4));
}

TEST(Messages, EventTexts) {
    Table t;
    process_record* p3 = t.add(3);
    process_record* p5 = t.add(5, "/system/apps/a.lua");
    cproc = p5;
    // notify texts carry no sender fields. report_error adds _from as cproc's id, with _flags 1
    // for a /system/ sender and 0 when there is no cproc. Quotes and the newline are written as
    // the decimal escapes \034 and \010.
    notify("hi \"there\"");
    report_error("bad \"x\"\n");
    // A null text is reported as "unknown error".
    report_error(nullptr);
    cproc = nullptr;
    report_error("none");

    std::vector<std::string> msgs;
    while (buffer* b = read_process_message(p3, nullptr)) msgs.push_back(to_cstr(b));
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], "{event=\"user_notification\",content=\"hi \\034there\\034\"}");
    EXPECT_TRUE(std::regex_match(msgs[1], std::regex(
        "\\{event=\"report_error\",content=\"bad \\\\034x\\\\034\\\\010\",_from=5,_sent_t=\\d+,_flags=1\\}")))
        << msgs[1];
    EXPECT_TRUE(std::regex_match(msgs[2], std::regex(
        "\\{event=\"report_error\",content=\"unknown error\",_from=5,_sent_t=\\d+,_flags=1\\}"))) << msgs[2];
    EXPECT_TRUE(std::regex_match(msgs[3], std::regex(
        "\\{event=\"report_error\",content=\"none\",_from=0,_sent_t=\\d+,_flags=0\\}"))) << msgs[3];
}

// A long text is cut at REPORT_TEXT_MAX bytes with a mark of the rest; a
// text of exactly that length goes whole.
TEST(Messages, EventTextsAreBounded) {
    Table t;
    process_record* p3 = t.add(3);
    const std::string whole(REPORT_TEXT_MAX, 'w'), big(REPORT_TEXT_MAX + 1000000, 'x');
    const std::string cut = std::string(REPORT_TEXT_MAX, 'x') + "... (1000000 more bytes)";
    notify(whole.c_str());
    notify(big.c_str());
    report_error(big.c_str());
    std::vector<std::string> msgs;
    while (buffer* b = read_process_message(p3, nullptr)) msgs.push_back(to_cstr(b));
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "{event=\"user_notification\",content=\"" + whole + "\"}");
    EXPECT_EQ(msgs[1], "{event=\"user_notification\",content=\"" + cut + "\"}");
    // Only the prefix is compared, since the _sent_t time after it varies.
    EXPECT_EQ(msgs[2].find("{event=\"report_error\",content=\"" + cut + "\",_from="), 0u);
}

TEST(Messages, NoProcess3DropsEvents) {
    Table t;
    process_record* p4 = t.add(4);
    notify("x");
    report_error("y");
    // With no process of id 3, the events are dropped rather than sent to another process.
    EXPECT_EQ(p4->inbox->len, 0);
}

TEST(Messages, DroppedFilePath) {
    struct Case {
        const char* host;
        const char* ram;
    };
    const Case cases[] = {
        {"/home/me/my file.txt", "/ram/drop/my_file.txt"},
        {"C:\\Users\\me\\pic.png", "/ram/drop/pic.png"},
        {"/x/caf\xc3\xa9.lua", "/ram/drop/caf__.lua"},
        {"/x/a+b(1).txt", "/ram/drop/a_b_1_.txt"},
    };
    for (const Case& c : cases) {
        char out[1024];
        dropped_file_ram_path(c.host, out);
        EXPECT_STREQ(out, c.ram);
    }
}

TEST(Messages, DroppedFiles) {
    Table t;
    process_record* p3 = t.add(3);
    pfile_init();
    pfile_reset();
    ASSERT_EQ(mount_ram_folder("/ram"), 0);
    std::string dir = testing::TempDir();
    std::string full = dir + "my file.txt", empty = dir + "empty.txt";
    FILE* f = fopen(full.c_str(), "wb");
    fputs("dropped bytes", f);
    fclose(f);
    f = fopen(empty.c_str(), "wb");
    fclose(f);

    // Three drops: a file with text, an empty file and a missing one. Only the first is copied and
    // announced, and the other two leave a single notification between them.
    process_dropped_file(full.c_str());
    process_dropped_file(empty.c_str());
    process_dropped_file((dir + "missing.txt").c_str());

    buffer* m = read_process_message(p3, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(to_cstr(m),
                 "{event=\"drop_items\",items={{fod_type=\"file_reference\",fullpath=\"/ram/drop/my_file.txt\"}}}");
    m = read_process_message(p3, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(to_cstr(m), "{event=\"user_notification\",content=\"** dropping folders (and size zero files) "
                             "currently not supported **\"}");
    EXPECT_EQ(read_process_message(p3, nullptr), nullptr);

    pfile_slot* r = pfopen("/ram/drop/my_file.txt", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(to_cstr(r->contents), "dropped bytes");
    pfclose(r);
    // The empty file is not created under /ram/drop.
    EXPECT_FALSE(pdisk_file_exists("/ram/drop/empty.txt"));
    pfile_reset();
}

}  // namespace
