// The program: start-up, the command line, reset, the frame loop and exit.
#pragma once

// Start-up and frame loop.
// Fills config from the command line. Returns -1 to go on, or the exit
// status when the line was answered here: 0 after the usage text (-h,
// --help), 2 after a one-line complaint on standard error (an unknown
// option, an option without its value).
int process_arguments(int argc, char** argv);
extern const char* fernwick_usage_text;
// Installs the kernel's hooks into storage and the typed arrays.
void fernwick_install_hooks();
void reset_app_state(int first);
void fernwick_exit();
// One pass of the frame loop; returns false once the program should end
// (app.exit_status holds the code).
bool fernwick_frame();
// Writes back every dirty mount, even while a process holds the system.
void flush_all_mounts_now();
// Reads the configuration file (writing the default one when missing) and
// mounts its host folders.
void process_config();
