#include "protocol/bodies/StringMaps.h"

namespace kv {
namespace V1 {
namespace StringMaps {

const char* mapYesNo(bool value)
{
    return value ? "Yes" : "No";
}

} // namespace StringMaps
} // namespace V1
} // namespace kv
