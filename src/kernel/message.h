// Process inboxes and the system events the kernel posts to process 3.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"

struct process_record;

// Appends the text and a NUL to p's inbox; returns bytes written (0 for NULL).
uint32_t send_process_message(process_record* p, buffer* text);
uint32_t send_process_message_string(process_record* p, const char* text);
// Takes the oldest message (with its NUL) into out, or into a shared buffer
// cleared first when out is NULL; NULL when the inbox is empty. The cost does
// not grow with the number of messages queued behind it.
buffer* read_process_message(process_record* p, buffer* out);
// Bytes of messages waiting in p's inbox (its memory account counts them).
int64_t inbox_queued_bytes(const process_record* p);
// Bytes all inboxes hold (the machine's total counts them).
int64_t inbox_machine_bytes();
// Gives p a new empty inbox, counted in the machine's total.
void create_inbox(process_record* p);
// Frees p's inbox and takes it out of the machine's total.
void destroy_inbox(process_record* p);

// What an error report or notification carries of its text (and its log
// line shows): this many bytes, then "... (N more bytes)".
constexpr size_t REPORT_TEXT_MAX = 2048;

// The longest message a program may send a system process: the system
// reads every message it is sent, and its work on one must stay short.
constexpr int64_t PROGRAM_TO_SYSTEM_MESSAGE_MAX = 64 * 1024;

// Posts a finished event text (a table constructor) to the window manager
// (FW_WM_PID), when it runs: the one way the kernel and the host layer tell
// the system of an event.
void post_to_window_manager(buffer* text);
void post_to_window_manager_string(const char* text);
// {event="user_notification",content="..."} to process 3.
void notify(const char* text);
// {event="report_error",content=text,_from=cproc's id,...} to the window
// manager, and the log line "SYSTEM ERROR: ...". One error is one report
// sent in parts, each a call, in this order:
//   "*runtime error", the message, the traceback ("stack traceback:...")
//   "*syntax error", the message
//   "*<whole report>", alone ("*runtime error: out of memory",
//     "*could not create script state", "*warning: error in ...")
// A part beginning with '*' starts a report; only "*runtime error" and
// "*syntax error" wait for the parts after them. What decides the run's
// exit status is the sender, _from: every part from a process marks it as
// failed, except a "*warning:" part (an error no script could catch, after
// which the program goes on). wm.lua reads the parts; boot.lua takes the
// status from it.
void report_error(const char* text);
