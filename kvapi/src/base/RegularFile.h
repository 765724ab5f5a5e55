#pragma once

#include <cstddef>
#include <string>

// The files under the user's home may be anything a user or another program
// put there: a FIFO, a device, a symbolic link to nowhere, a huge file. These
// helpers touch regular files only, never block on opening and read a bounded
// amount.
namespace utl {

struct FileRead {
    enum Outcome { Read, Missing, NotRegular, Failed };
    Outcome outcome = Failed;
    // At most the limit given.
    std::string text;
    // The file holds more than the limit.
    bool truncated = false;
    // errno of a failure.
    int error = 0;

    // Why the file was not read, for log lines; empty when it was.
    std::string reason() const;
};

// Reads up to `limit` bytes of the regular file at `path` (a symbolic link to
// one is followed). Missing when no file has that name (or a directory on the
// way is not one); NotRegular, without reading, for anything else.
FileRead readRegularFile(const std::string& path, size_t limit);

// Creates the file with `text` only when nothing has that name: an existing
// file, and a symbolic link even to nowhere, are left as they are. True when
// the file was created and written.
bool createRegularFile(const std::string& path, const std::string& text);

// Makes sure the file at `path` can be appended to as a regular file: creates
// it when missing, never through a symbolic link, and refuses a FIFO or a
// device without blocking. 0 when it can, else an errno value.
int prepareAppend(const std::string& path);

} // namespace utl
