#pragma once

#include "Json.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvcam {

// What a command prints: in text mode labelled lines for people, with --json
// one JSON object on the standard output at the end.
class Report {
public:
    // With `sink` the text goes there instead of to the standard output.
    explicit Report(bool json, std::string* sink = nullptr);

    bool json() const { return m_json; }

    // A group of fields: a heading in text, a nested object in JSON.
    void open(const std::string& label, const std::string& key);
    void close();
    // One value: "label: value unit" in text, key: value in JSON.
    void field(const std::string& label, const std::string& key, const Json& value, const std::string& unit = "");
    // A labelled line for people only (JSON carries the value with set()).
    void show(const std::string& label, const std::string& text);
    // A value for JSON only (lists, raw numbers behind a formatted text line).
    void set(const std::string& key, Json value);
    // A line for people only.
    void line(const std::string& text);
    // Prints the JSON object (JSON mode) unless an interrupt has claimed the
    // output; nothing in text mode.
    void finish();
    // Appends the JSON object's line to the text (JSON mode); nothing in text mode.
    void finishInto(std::string& text) const;

private:
    Json& current();
    void emit(const std::string& text);

    bool m_json;
    std::string* m_sink;
    Json m_root = Json::object();
    std::vector<std::string> m_path;
    int m_depth = 0;
};

// The live progress line of a command that follows the camera, on the
// standard error: redrawn in place on a terminal, a line a second otherwise,
// nothing with --json.
class Progress {
public:
    explicit Progress(bool quiet);
    ~Progress();

    void update(const std::string& text);
    // Ends the line with a last text (may be empty).
    void done(const std::string& text = "");

    // A bar of `width` cells for a fraction from 0 to 1.
    static std::string bar(double fraction, int width = 24);

private:
    bool m_quiet;
    bool m_terminal;
    bool m_open = false;
    std::chrono::steady_clock::time_point m_lastLine{};
};

// Text as it may go to a terminal: control characters (the camera's texts may
// hold any byte) and bytes that are not UTF-8 are shown as \xHH.
std::string printable(const std::string& text);

// Bytes as "6.14 kB", "7.40 MB" or "512 bytes".
std::string byteText(uint64_t bytes);

// Seconds as "12.3 s" or "2:05".
std::string formatDuration(double seconds);

} // namespace kvcam
