/*
 * A recursive-descent reader: parse() starts at index 0, reads one value through parseValue, skips
 * trailing whitespace and throws std::invalid_argument if any character is left. Every private
 * helper advances the same index `at`, which is passed by reference, so each one resumes where the
 * previous one stopped. Objects and arrays call parseValue again for each member or item. The
 * result is a JsonValue tree whose `kind` says which field holds the value; has() and operator[]
 * query that tree.
 */
#pragma once

// A strict JSON reader for tests of --json output: the whole text must be one
// JSON value, or parse() throws.

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtest {

struct JsonValue {
    // Only the field that matches `kind` is set; the others keep their defaults. Because the
    // default kind is Null, the `null` branch can return the value unchanged.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool has(const std::string& key) const { return kind == Object && members.count(key) != 0; }
    // Unlike std::map::operator[], this never inserts. It throws std::out_of_range for a missing
    // key, and also when the value is not an object.
    const JsonValue& operator[](const std::string& key) const
    {
        const auto found = members.find(key);
        if (kind != Object || found == members.end())
            throw std::out_of_range("no member " + key);
        return found->second;
    }
    // items.at throws std::out_of_range past the end, including on any non-array, whose items are
    // empty.
    const JsonValue& operator[](size_t index) const { return items.at(index); }

    static JsonValue parse(const std::string& text)
    {
        size_t at = 0;
        JsonValue value = parseValue(text, at);
        skip(text, at);
        if (at != text.size())
            throw std::invalid_argument("text after the JSON value at " + std::to_string(at));
        return value;
    }

private:
    static void skip(const std::string& t, size_t& at)
    {
        // Only the four JSON whitespace characters are skipped; a form feed, for example, is left
        // in place and then rejected.
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t'))
            ++at;
    }
    static void expect(const std::string& t, size_t& at, const std::string& word)
    {
        // At the end of the text, compare sees an empty substring, so a missing closing quote,
        // colon or bracket throws here.
        if (t.compare(at, word.size(), word) != 0)
            throw std::invalid_argument("expected " + word + " at " + std::to_string(at));
        at += word.size();
    }
    static std::string parseString(const std::string& t, size_t& at)
    {
        expect(t, at, "\"");
        std::string s;
        // The loop ends at an unescaped quote or at the end of the text. In the second case, the
        // expect at the end of the function throws.
        while (at < t.size() && t[at] != '"') {
            const char c = t[at++];
            if (static_cast<unsigned char>(c) < 0x20)
                throw std::invalid_argument("control character in a string");
            if (c != '\\') {
                s += c;
                continue;
            }
            // A backslash that is the last character leaves the loop, and the closing expect then
            // throws.
            if (at >= t.size())
                break;
            const char e = t[at++];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                if (at + 4 > t.size())
                    throw std::invalid_argument("short \\u escape");
                // The four characters after `u` are read as hexadecimal, and `at` then moves past
                // all four.
                const long code = std::strtol(t.substr(at, 4).c_str(), nullptr, 16);
                at += 4;
                // As UTF-8; a surrogate half stays one code unit.
                if (code < 0x80) {
                    s += static_cast<char>(code);
                } else if (code < 0x800) {
                    s += static_cast<char>(0xC0 | (code >> 6));
                    s += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    s += static_cast<char>(0xE0 | (code >> 12));
                    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    s += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: throw std::invalid_argument("bad escape");
            }
        }
        expect(t, at, "\"");
        return s;
    }
    static JsonValue parseValue(const std::string& t, size_t& at)
    {
        skip(t, at);
        if (at >= t.size())
            throw std::invalid_argument("end of text where a value belongs");
        JsonValue v;
        const char c = t[at];
        if (c == '{') {
            v.kind = Object;
            ++at;
            skip(t, at);
            if (at < t.size() && t[at] == '}') {
                ++at;
                return v;
            }
            for (;;) {
                skip(t, at);
                // Keys must be strings: parseString throws unless the key starts with a quote. A
                // trailing comma such as {"a":1,} therefore fails here.
                const std::string key = parseString(t, at);
                skip(t, at);
                expect(t, at, ":");
                // If a key appears twice, the later value replaces the earlier one.
                v.members[key] = parseValue(t, at);
                skip(t, at);
                if (at < t.size() && t[at] == ',') {
                    ++at;
                    continue;
                }
                expect(t, at, "}");
                return v;
            }
        }
        if (c == '[') {
            v.kind = Array;
            ++at;
            skip(t, at);
            if (at < t.size() && t[at] == ']') {
                ++at;
                return v;
            }
            for (;;) {
                // After a trailing comma, ']' falls through to the number branch, which throws
                // "bad number".
                v.items.push_back(parseValue(t, at));
                skip(t, at);
                if (at < t.size() && t[at] == ',') {
                    ++at;
                    continue;
                }
                expect(t, at, "]");
                return v;
            }
        }
        if (c == '"') {
            v.kind = String;
            v.string = parseString(t, at);
            return v;
        }
        // The literals are matched by prefix only. The caller rejects what follows; for example,
        // "truex" on its own fails in parse() as text after the value.
        if (t.compare(at, 4, "true") == 0 || t.compare(at, 5, "false") == 0) {
            v.kind = Bool;
            v.boolean = t[at] == 't';
            at += v.boolean ? 4 : 5;
            return v;
        }
        if (t.compare(at, 4, "null") == 0) {
            at += 4;
            return v;
        }
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t start = at;
        // Any character that no branch above matched lands here. For example, 'x' yields zero
        // whole digits and throws.
        if (t[at] == '-')
            ++at;
        auto digits = [&]() {
            const size_t from = at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9')
                ++at;
            return at - from;
        };
        const size_t whole = digits();
        // Leading zeros are refused: in "012", whole is 3 and the first digit is '0'. "0" and "-0"
        // are accepted.
        if (whole == 0 || (whole > 1 && t[at - whole] == '0'))
            throw std::invalid_argument("bad number at " + std::to_string(start));
        if (at < t.size() && t[at] == '.') {
            ++at;
            if (digits() == 0)
                throw std::invalid_argument("bad fraction at " + std::to_string(start));
        }
        if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
            ++at;
            if (at < t.size() && (t[at] == '+' || t[at] == '-'))
                ++at;
            if (digits() == 0)
                throw std::invalid_argument("bad exponent at " + std::to_string(start));
        }
        v.kind = Number;
        // strtod only ever sees the span that has just been checked against the grammar above.
        v.number = std::strtod(t.substr(start, at - start).c_str(), nullptr);
        return v;
    }
};

} // namespace kvtest
