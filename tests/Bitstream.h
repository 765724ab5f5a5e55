#pragma once

// FPGA bitstream files made by the tests: a header with the fields a to d, the
// sync word and a payload, laid out as the FPGA tools write them. Never a
// real vendor file.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kvtest {

struct BitstreamLayout {
    std::string userId = "7CA50000";        // empty: no UserID item in field a
    std::string part = "xc7a50tcsg325";     // field b
    uint16_t revision = 42;                 // written to the user-access register
    size_t payloadBytes = 1000;             // configuration bytes after the revision
    uint32_t seed = 1;
    std::string fieldA;                     // when set, field a exactly (userId ignored)
    size_t gapBeforeD = 0;                  // filler bytes between fields c and d
};

inline void appendField(std::vector<unsigned char>& out, char tag, const std::string& value)
{
    out.push_back(static_cast<unsigned char>(tag));
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// The header alone: preamble and the four fields.
inline std::vector<unsigned char> bitstreamHeader(const BitstreamLayout& layout)
{
    std::vector<unsigned char> out = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    std::string a = layout.fieldA;
    if (a.empty())
        a = layout.userId.empty() ? std::string("kvtop;Version=2024.1") : "kvtop;UserID=" + layout.userId + ";Version=2024.1";
    appendField(out, 'a', a + std::string(1, '\0'));
    appendField(out, 'b', layout.part + std::string(1, '\0'));
    appendField(out, 'c', std::string("2026/12/13") + std::string(1, '\0'));
    out.insert(out.end(), layout.gapBeforeD, 0x20);
    appendField(out, 'd', std::string("10:00:00") + std::string(1, '\0'));
    return out;
}

// The configuration data: dummy words, the bus-width pattern, the sync word,
// the user-access write with the revision, then pseudo-random bytes.
inline std::vector<unsigned char> bitstreamConfiguration(const BitstreamLayout& layout)
{
    const unsigned char lead[] = {0x00, 0x00, 0x00, 0xBB, 0x11, 0x22, 0x00, 0x44, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xAA, 0x99, 0x55, 0x66, 0x20, 0x00, 0x00, 0x00, 0x30, 0x01, 0xA0, 0x01,
                                  0x00, 0x00, static_cast<unsigned char>(layout.revision >> 8),
                                  static_cast<unsigned char>(layout.revision)};
    std::vector<unsigned char> out(16 + sizeof(lead), 0xFF);
    std::copy(lead, lead + sizeof(lead), out.begin() + 16);
    out.reserve(out.size() + layout.payloadBytes);
    uint32_t state = layout.seed * 2654435761u + 1;
    for (size_t i = 0; i < layout.payloadBytes; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned char>(state >> 24));
    }
    return out;
}

inline std::vector<unsigned char> makeBitstream(const BitstreamLayout& layout)
{
    std::vector<unsigned char> out = bitstreamHeader(layout);
    const std::vector<unsigned char> configuration = bitstreamConfiguration(layout);
    out.push_back('e');
    const uint32_t length = static_cast<uint32_t>(configuration.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(length >> shift));
    out.insert(out.end(), configuration.begin(), configuration.end());
    return out;
}

// Where the image the flash receives begins in the file: four bytes before the sync word.
inline size_t imageOffset(const std::vector<unsigned char>& file)
{
    for (size_t i = 0; i + 4 <= file.size(); ++i) {
        if (file[i] == 0xAA && file[i + 1] == 0x99 && file[i + 2] == 0x55 && file[i + 3] == 0x66)
            return i - 4;
    }
    return file.size();
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kvtest
