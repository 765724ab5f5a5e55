#pragma once

// Names shared by the log renderings of bodies of every group.
namespace kv {
namespace V1 {
namespace StringMaps {

const char* mapYesNo(bool value);

} // namespace StringMaps
} // namespace V1
} // namespace kv
