#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace utl {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

FileRead failed(FileRead::Outcome outcome, int error)
{
    FileRead result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

std::string FileRead::reason() const
{
    switch (outcome) {
    case Read: return truncated ? "larger than the limit" : "";
    case Missing: return "no such file";
    case NotRegular: return "not a regular file";
    case Failed: break;
    }
    return std::strerror(error);
}

FileRead readRegularFile(const std::string& path, size_t limit)
{
    // Looked at before opening: opening a device can have effects of its own.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        return failed(isMissing(error) ? FileRead::Missing : FileRead::Failed, error);
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(FileRead::NotRegular, 0);
    }
    // Non-blocking, in case the name was replaced by a FIFO in between.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        return failed(isMissing(error) ? FileRead::Missing : FileRead::Failed, error);
    }
    if (::fstat(fd.get(), &status) != 0) {
        return failed(FileRead::Failed, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(FileRead::NotRegular, 0);
    }
    FileRead result;
    // One byte beyond the limit tells whether there is more.
    std::string text(limit < 4096 ? limit + 1 : 4096, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) {
                break;
            }
            text.resize(std::min(limit + 1, text.size() * 2));
        }
        const ssize_t count = ::read(fd.get(), &text[used], text.size() - used);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(FileRead::Failed, errno);
        }
        if (count == 0) {
            break;
        }
        used += static_cast<size_t>(count);
    }
    result.truncated = used > limit;
    text.resize(std::min(used, limit));
    result.text = std::move(text);
    result.outcome = FileRead::Read;
    return result;
}

bool createRegularFile(const std::string& path, const std::string& text)
{
    // O_EXCL fails on any existing name, a dangling symbolic link included.
    const Descriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd.get(), text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

int prepareAppend(const std::string& path)
{
    // A FIFO without a reader fails at once (ENXIO) instead of blocking; a
    // symbolic link fails with ELOOP.
    const Descriptor fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return errno;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return errno;
    }
    return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

} // namespace utl
