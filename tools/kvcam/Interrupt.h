#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kvcam {

// Runs `work` on a thread of its own and returns the exit status it returns.
// A blocking exchange with the library cannot be cut short from a signal
// handler, so this thread only watches: after Ctrl-C (SIGINT), SIGTERM (a
// time-out, systemd) or SIGHUP (the terminal closed) the work has a moment to
// stop on its own (a follow loop aborts its exposure), then the program ends
// with 128 + the signal's number whatever the work still waits for; a second
// signal ends it at once. With `json` an interrupted program still prints
// {"error": ...}.
int runInterruptible(const std::function<int()>& work, bool json);

// How long the work may go on after the first signal before the program ends
// around it (0.7 s unless set): a recording finishing its frame and closing
// its file asks for more.
void setGrace(std::chrono::milliseconds grace);

// The exit status of a program stopped by the signal that stopped it:
// 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
int interruptedStatus();

// Text for the standard output that a program stopped before its end still
// owes (a capture's summary of the files written): printed by whoever prints
// the final error, the work or the watcher that ends the program around it.
// Empty: nothing.
void setClosingOutput(const std::string& text);
// Prints the closing output once, if there is any.
void printClosingOutput();

// Ends the program at once with `status` after printing the closing output
// and `message` (as {"error": ...} too with --json), for work stuck inside the
// library past its time: destructors would run under its feet.
[[noreturn]] void abandon(int status, const std::string& message);

// The temporary file the work is writing (empty: none). When the program ends
// around the work after Ctrl-C, the file is removed, so that no part-written
// file is left behind.
void setPendingFile(const std::string& path);

// True for the first caller only. The work and the interrupt both claim the
// final result or error before printing it, so that exactly one is printed.
bool claimOutput();

} // namespace kvcam
