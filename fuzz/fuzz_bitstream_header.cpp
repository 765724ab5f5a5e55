// Feeds arbitrary bytes to the bitstream header parser and the sync-word
// search, as the firmware upload reads a file: every field found lies within
// the bytes given, a found header has both outputs, and the model a user id
// names is a four-digit hexadecimal number or none.

#include "camera/FirmwareData.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string part;
    std::string userId;
    const auto result = kv::firmware::parseBitstreamHeader(data, size, part, userId);
    if (result == kv::firmware::HeaderResult::Found) {
        check(!part.empty() && !userId.empty());
        check(part.size() < 128 && userId.size() < 128);
    }
    const uint32_t model = kv::firmware::userIdToCameraModel(userId);
    check(model <= 0xFFFF);
    if (model != kv::firmware::c_noModel) {
        check(userId.size() == 8 && userId.compare(0, 4, "7CA5") == 0);
    }
    const size_t sync = kv::firmware::findSyncWord(data, size);
    check(sync <= size);
    if (sync < size) {
        check(sync + 4 <= size && data[sync] == 0xAA && data[sync + 1] == 0x99 && data[sync + 2] == 0x55 &&
              data[sync + 3] == 0x66);
    }
    return 0;
}
