#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvcapture {

// A file written under a temporary name in its final folder and renamed when
// complete, so that its final name never shows a half-written file, and never
// replaces a file that is already there. Its failures are std::system_error
// (std::runtime_error with the system's error code: a full disk is ENOSPC).
class AtomicFile {
public:
    // Creates the temporary file beside `path` (a hidden name ending in
    // ".part"); throws std::runtime_error when it cannot.
    explicit AtomicFile(std::string path);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& temporaryPath() const { return m_temporary; }

    // Appends the bytes; throws std::runtime_error on a failed write.
    void write(const void* data, size_t size);
    // Writes the bytes at `offset` (a header filled in once the rest is
    // known), leaving the end where it was; throws std::runtime_error on a
    // failed write.
    void writeAt(uint64_t offset, const void* data, size_t size);
    // Flushes the file to the disk and gives it the name `path` (the one it was
    // made for when empty). False, leaving the temporary file, when a file of
    // that name exists and `replace` is false; throws std::runtime_error on
    // other failures.
    bool commit(const std::string& path = "", bool replace = false);

    // Writes a whole file this way in one call; false when `path` exists and
    // `replace` is false.
    static bool writeFile(const std::string& path, const void* data, size_t size, bool replace = false);

private:
    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    bool m_committed = false;
};

// The folder part of a path ("m42" of "m42/light_0001.fits"; "." for none).
std::string folderOf(const std::string& path);

// Makes the folder and any folder above it that is missing, as capture
// programs do; throws std::runtime_error saying which could not be made.
void makeFolders(const std::string& folder);

// Why files could not be written in the folder, or in the folder it would
// be made in (its deepest part that exists): a part that is a file, a folder
// that is not writable. Empty when nothing stands in the way.
std::string folderProblem(const std::string& folder);

} // namespace kvcapture
