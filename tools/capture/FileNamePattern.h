#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kvcapture {

// File names of a sequence from a pattern such as "m42/{frame}_{filter}_{n}.fits".
// Fields in braces: {n} the counter (4 digits; {n:6} for 6), {frame}, {filter},
// {exposure} (seconds), {serial}, {date} (UTC YYYYMMDD), {time} (UTC HHMMSS);
// {{ and }} stand for braces. Values never add a folder: '/' and characters
// other than letters, digits, '.', '-', '_' and '+' become '_'. A pattern
// without {n} names the first file as it is and the later ones NAME_0002.EXT,
// NAME_0003.EXT, and so on.
class FileNamePattern {
public:
    // Throws std::invalid_argument naming what is wrong (an unknown field, a
    // lone brace, no file name).
    explicit FileNamePattern(const std::string& pattern);

    // The field values other than the counter and the clock.
    using Values = std::map<std::string, std::string>;

    // The name for counter value n at that time.
    std::string name(unsigned n, const Values& values, std::chrono::system_clock::time_point time) const;

    // The first name from counter value `n` up that no file has, moving `n` to it.
    std::string nextFree(unsigned& n, const Values& values, std::chrono::system_clock::time_point time) const;

    bool hasCounter() const { return m_counter; }

    // The folder every name lies in as far as the pattern's text before its
    // first field says ("m42" of "m42/{frame}/{n}.fits"; "." for none).
    std::string fixedFolder() const;

    // Seconds as a name shows them: decimals, no exponent ("0.00002", "30").
    static std::string secondsText(double seconds);

private:
    struct Part {
        std::string literal; // text, or empty for a field
        std::string field;
        int width = 0;
    };
    std::vector<Part> m_parts;
    bool m_counter = false;
};

} // namespace kvcapture
