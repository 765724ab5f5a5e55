#pragma once

// The filter names clients edit, kept per camera serial in a small JSON file
// that survives the server (written whole under a temporary name, then renamed).

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvalpaca {

class NameStore {
public:
    // An empty path keeps the names in memory only. A missing or unreadable
    // file starts empty (the reason goes to `problem`).
    explicit NameStore(std::string path, std::string* problem = nullptr);

    // The names kept for that camera's wheel, or none.
    std::vector<std::string> names(const std::string& serial) const;
    // Keeps them; false (with the reason in `problem`) when the file cannot be written.
    bool save(const std::string& serial, const std::vector<std::string>& names, std::string* problem = nullptr);

private:
    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_names;
};

} // namespace kvalpaca
