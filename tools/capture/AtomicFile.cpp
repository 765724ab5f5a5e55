#include "capture/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kvcapture {

namespace {

// The failure of a system call, with errno kept so that a caller can say what
// stood in the way (a full disk, a read-only one); its text reads "WHAT PATH: reason".
std::system_error systemError(const std::string& what, const std::string& path)
{
    const int error = errno;
    return std::system_error(error, std::generic_category(), what + " " + path);
}

// Renames without replacing: where the file system cannot do that in one step,
// a hard link to the new name (which fails when it exists) and the removal of
// the old one do it.
bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw systemError("Cannot name the file", to);
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw systemError("Cannot name the file", to);
    }
    ::unlink(from.c_str());
    return true;
}

} // namespace

AtomicFile::AtomicFile(std::string path) : m_path(std::move(path))
{
    const auto slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (name.empty())
        throw std::runtime_error("No file name in '" + m_path + "'");
    std::string pattern = folder + "." + name + ".XXXXXX.part";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    m_fd = ::mkostemps(text.data(), 5, O_CLOEXEC);
    if (m_fd < 0)
        throw systemError("Cannot create a file in", folder.empty() ? "." : folder);
    m_temporary = text.data();
    // The mode a file made by open(2) would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(m_temporary.c_str());
}

void AtomicFile::write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw systemError("Cannot write", m_temporary);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void AtomicFile::writeAt(uint64_t offset, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw systemError("Cannot write", m_temporary);
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
}

bool AtomicFile::commit(const std::string& path, bool replace)
{
    const std::string target = path.empty() ? m_path : path;
    if (m_fd >= 0) {
        if (::fsync(m_fd) != 0)
            throw systemError("Cannot write", m_temporary);
        if (::close(m_fd) != 0) {
            m_fd = -1;
            throw systemError("Cannot write", m_temporary);
        }
        m_fd = -1;
    }
    if (replace) {
        if (::rename(m_temporary.c_str(), target.c_str()) != 0)
            throw systemError("Cannot name the file", target);
    } else if (!renameNoReplace(m_temporary, target)) {
        return false;
    }
    m_committed = true;
    m_path = target;
    return true;
}

bool AtomicFile::writeFile(const std::string& path, const void* data, size_t size, bool replace)
{
    AtomicFile file(path);
    file.write(data, size);
    return file.commit("", replace);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFolders(const std::string& folder)
{
    // Each part in turn, from the top: "a", "a/b", "a/b/c".
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat info {};
            if (error != EEXIST)
                throw std::system_error(error, std::generic_category(), "Cannot make the folder " + part);
            if (::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                throw std::runtime_error("Cannot make the folder " + part + ": a file has that name");
        }
        if (end == std::string::npos)
            return;
    }
}

std::string folderProblem(const std::string& folder)
{
    std::string existing = folder.empty() ? "." : folder;
    struct stat info {};
    // Up to the deepest part that exists.
    while (::stat(existing.c_str(), &info) != 0) {
        // A part that is missing, or a file where a folder would be: look further up.
        if (errno != ENOENT && errno != ENOTDIR)
            return "cannot look into " + existing + ": " + std::strerror(errno);
        const std::string above = folderOf(existing);
        if (above == existing)
            break;
        existing = above;
    }
    if (!S_ISDIR(info.st_mode))
        return existing + " is not a folder";
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return "cannot write in " + existing + ": " + std::strerror(errno);
    return std::string();
}

} // namespace kvcapture
