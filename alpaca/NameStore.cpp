#include "NameStore.h"

#include "capture/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kvalpaca {

namespace {

// A state file is a few kilobytes; anything much larger is not one.
constexpr std::streamsize c_largestFile = 1 << 20;

} // namespace

NameStore::NameStore(std::string path, std::string* problem) : m_path(std::move(path))
{
    if (m_path.empty())
        return;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return;
    std::string text(static_cast<size_t>(c_largestFile), '\0');
    in.read(&text[0], c_largestFile);
    text.resize(static_cast<size_t>(in.gcount()));
    try {
        const auto json = nlohmann::json::parse(text);
        for (const auto& [serial, names] : json.at("filterNames").items())
            m_names[serial] = names.get<std::vector<std::string>>();
    } catch (const std::exception& e) {
        m_names.clear();
        if (problem)
            *problem = "the state file " + m_path + " is not readable (" + e.what() + "); starting without it";
    }
}

std::vector<std::string> NameStore::names(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_names.find(serial);
    return found == m_names.end() ? std::vector<std::string>{} : found->second;
}

bool NameStore::save(const std::string& serial, const std::vector<std::string>& names, std::string* problem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names[serial] = names;
    if (m_path.empty())
        return true;
    nlohmann::json json;
    json["filterNames"] = m_names;
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        const auto slash = m_path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            ::mkdir(m_path.substr(0, slash).c_str(), 0755);
        kvcapture::AtomicFile::writeFile(m_path, text.data(), text.size(), true);
    } catch (const std::exception& e) {
        if (problem)
            *problem = e.what();
        return false;
    }
    return true;
}

} // namespace kvalpaca
