#pragma once

#include <functional>
#include <string>

namespace kvcam {

// Runs `work` on a thread of its own and returns the exit status it returns.
// A blocking exchange with the library cannot be cut short from a signal
// handler, so this thread only watches: after Ctrl-C the work has a moment to
// stop on its own (a follow loop aborts its exposure), then the program ends
// with 130 whatever the work still waits for; a second Ctrl-C ends it at once.
// With `json` an interrupted program still prints {"error": ...}.
int runInterruptible(const std::function<int()>& work, bool json);

// The temporary file the work is writing (empty: none). When the program ends
// around the work after Ctrl-C, the file is removed, so that no part-written
// file is left behind.
void setPendingFile(const std::string& path);

// True for the first caller only. The work and the interrupt both claim the
// final result or error before printing it, so that exactly one is printed.
bool claimOutput();

} // namespace kvcam
