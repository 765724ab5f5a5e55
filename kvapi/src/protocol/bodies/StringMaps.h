#pragma once

#include <cstdint>
#include <string>

// Names shared by the log renderings of bodies of every group.
namespace kv {
namespace V1 {
namespace StringMaps {

const char* mapYesNo(bool value);
// "0x" and the upper-case hexadecimal digits.
std::string mapHex(uint32_t value);

} // namespace StringMaps
} // namespace V1
} // namespace kv
