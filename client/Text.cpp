#include "client/Text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kvclient {

std::string oneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else if (c != '\0') {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

bool sameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string textOf(const std::function<void(char*, size_t&)>& read, size_t capacity)
{
    std::vector<char> buffer(capacity + 1, '\0');
    size_t length = capacity;
    read(buffer.data(), length);
    std::string text(buffer.data(), length < capacity ? length : capacity);
    text = text.c_str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string decimalText(double value, int significant)
{
    if (!std::isfinite(value))
        return std::to_string(value);
    if (value == 0.0)
        return "0";
    // Rounded to the significant digits first, then written out in full.
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.*e", significant - 1, value);
    const double shown = std::strtod(rounded, nullptr);
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(shown))));
    const int decimals = std::max(0, significant - 1 - magnitude);
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    std::string result = text;
    if (result.find('.') != std::string::npos) {
        while (result.back() == '0')
            result.pop_back();
        if (result.back() == '.')
            result.pop_back();
    }
    return result;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace kvclient
