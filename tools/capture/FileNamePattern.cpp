#include "capture/FileNamePattern.h"

#include "client/Text.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kvcapture {

namespace {

const char* const c_fields[] = {"n", "frame", "filter", "exposure", "serial", "date", "time"};
constexpr int c_counterWidth = 4;

std::string safe(const std::string& value)
{
    std::string text;
    for (const char c : value) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+';
        text += kept ? c : '_';
    }
    // A value alone is never "." or "..".
    if (text.find_first_not_of('.') == std::string::npos)
        text = std::string(text.size(), '_');
    return text;
}

std::string counter(unsigned n, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*u", width, n);
    return text;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

FileNamePattern::FileNamePattern(const std::string& pattern)
{
    std::string literal;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}')
            throw std::invalid_argument("a '}' without its '{' in '" + pattern + "' ({{ and }} stand for braces)");
        if (c != '{') {
            literal += c;
            continue;
        }
        const auto end = pattern.find('}', i);
        if (end == std::string::npos)
            throw std::invalid_argument("a '{' without its '}' in '" + pattern + "'");
        std::string field = pattern.substr(i + 1, end - i - 1);
        int width = c_counterWidth;
        if (const auto colon = field.find(':'); colon != std::string::npos && field.substr(0, colon) == "n") {
            const std::string digits = field.substr(colon + 1);
            if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(digits) < 1 || std::stoi(digits) > 12)
                throw std::invalid_argument("{n:WIDTH} takes a width from 1 to 12, not '" + digits + "'");
            width = std::stoi(digits);
            field = "n";
        }
        bool known = false;
        for (const char* name : c_fields)
            known = known || field == name;
        if (!known)
            throw std::invalid_argument("unknown field {" + field +
                                        "} (the fields: {n}, {frame}, {filter}, {exposure}, {serial}, {date}, {time})");
        if (!literal.empty())
            m_parts.push_back({literal, "", 0});
        literal.clear();
        m_parts.push_back({"", field, width});
        m_counter = m_counter || field == "n";
        i = end;
    }
    if (!literal.empty())
        m_parts.push_back({literal, "", 0});
    if (m_parts.empty() || pattern.back() == '/')
        throw std::invalid_argument("'" + pattern + "' names no file");
}

std::string FileNamePattern::name(unsigned n, const Values& values, std::chrono::system_clock::time_point time) const
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::string text;
    for (const auto& part : m_parts) {
        if (part.field.empty()) {
            text += part.literal;
        } else if (part.field == "n") {
            text += counter(n, part.width);
        } else if (part.field == "date" || part.field == "time") {
            char stamp[16];
            std::strftime(stamp, sizeof stamp, part.field == "date" ? "%Y%m%d" : "%H%M%S", &utc);
            text += stamp;
        } else {
            const auto found = values.find(part.field);
            text += safe(found == values.end() || found->second.empty() ? "none" : found->second);
        }
    }
    if (m_counter || n <= 1)
        return text;
    // The counter goes before the extension of the file name.
    const auto slash = text.rfind('/');
    const auto dot = text.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A name's leading dot (a hidden file) starts no extension.
    const bool extension = dot != std::string::npos && dot > nameStart;
    const size_t at = extension ? dot : text.size();
    return text.substr(0, at) + "_" + counter(n, c_counterWidth) + text.substr(at);
}

std::string FileNamePattern::fixedFolder() const
{
    std::string fixed;
    for (const auto& part : m_parts) {
        if (!part.field.empty())
            break;
        fixed += part.literal;
    }
    const auto slash = fixed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fixed.substr(0, slash);
}

std::string FileNamePattern::secondsText(double seconds)
{
    return kvclient::decimalText(seconds);
}

std::string FileNamePattern::nextFree(unsigned& n, const Values& values,
                                      std::chrono::system_clock::time_point time) const
{
    if (n == 0)
        n = 1;
    for (;; ++n) {
        std::string candidate = name(n, values, time);
        if (!exists(candidate))
            return candidate;
    }
}

} // namespace kvcapture
