/*
 * Renders a bool as Yes/No and a 32-bit value as upper-case hex; 255 becomes "0xFF".
 */
#include "protocol/bodies/StringMaps.h"

#include <cstdio>

namespace kv {
namespace V1 {
namespace StringMaps {

const char* mapYesNo(bool value)
{
    return value ? "Yes" : "No";
}

std::string mapHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

} // namespace StringMaps
} // namespace V1
} // namespace kv
