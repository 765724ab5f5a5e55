#include "Json.h"

#include <cmath>
#include <cstdio>

namespace kvcam {

namespace {

void writeString(const std::string& text, std::string& out)
{
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const long point = nextCodePoint(text, at);
        switch (point) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case -1: out += "\\ufffd"; break;
        default:
            // Controls escaped keep the output safe to print on a terminal;
            // U+2028 and U+2029 end lines in JavaScript.
            if (isControl(point) || point == 0x2028 || point == 0x2029) {
                char escaped[16]; // room for any long the compiler cannot rule out
                std::snprintf(escaped, sizeof escaped, "\\u%04lx", point);
                out += escaped;
            } else {
                out.append(text, start, at - start);
            }
        }
    }
    out += '"';
}

} // namespace

long nextCodePoint(const std::string& text, size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    long point = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        ++at;
        return -1;
    }
    if (text.size() - at < length) {
        ++at;
        return -1;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return -1;
        }
        point = (point << 6) | (next & 0x3F);
    }
    static const long c_least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < c_least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++at;
        return -1;
    }
    at += length;
    return point;
}

bool isControl(long codePoint)
{
    return (codePoint >= 0 && codePoint < 0x20) || (codePoint >= 0x7F && codePoint < 0xA0);
}

std::string formatNumber(double value, bool single)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char text[32];
    std::snprintf(text, sizeof text, single ? "%.6g" : "%.10g", value);
    return text;
}

Json Json::array()
{
    Json value;
    value.m_kind = Kind::Array;
    return value;
}

Json Json::object()
{
    Json value;
    value.m_kind = Kind::Object;
    return value;
}

Json& Json::push(Json value)
{
    if (m_kind != Kind::Array)
        *this = array();
    m_items.push_back(std::move(value));
    return m_items.back();
}

Json& Json::operator[](const std::string& key)
{
    if (m_kind != Kind::Object)
        *this = object();
    for (auto& member : m_members)
        if (member.first == key)
            return member.second;
    m_members.emplace_back(key, Json());
    return m_members.back().second;
}

std::string Json::dump() const
{
    std::string out;
    write(out);
    return out;
}

void Json::write(std::string& out) const
{
    switch (m_kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += m_bool ? "true" : "false"; break;
    case Kind::Integer: out += std::to_string(m_integer); break;
    case Kind::Number: out += std::isfinite(m_number) ? formatNumber(m_number, m_single) : "null"; break;
    case Kind::String: writeString(m_string, out); break;
    case Kind::Array:
        out += '[';
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i)
                out += ',';
            m_items[i].write(out);
        }
        out += ']';
        break;
    case Kind::Object:
        out += '{';
        for (size_t i = 0; i < m_members.size(); ++i) {
            if (i)
                out += ',';
            writeString(m_members[i].first, out);
            out += ':';
            m_members[i].second.write(out);
        }
        out += '}';
        break;
    }
}

std::string Json::text() const
{
    switch (m_kind) {
    case Kind::Null: return "-";
    case Kind::Bool: return m_bool ? "yes" : "no";
    case Kind::Integer: return std::to_string(m_integer);
    case Kind::Number: {
        // Two decimals are what a reading needs; tiny values keep three digits.
        if (!std::isfinite(m_number) || m_number == 0.0 || std::fabs(m_number) < 0.01)
            return formatNumber(m_number, true).substr(0, 16);
        char text[48];
        std::snprintf(text, sizeof text, "%.2f", m_number);
        std::string shown = text;
        while (shown.back() == '0')
            shown.pop_back();
        if (shown.back() == '.')
            shown.pop_back();
        return shown == "-0" ? "0" : shown;
    }
    case Kind::String: return m_string;
    default: return dump();
    }
}

} // namespace kvcam
