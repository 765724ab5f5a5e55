// The fixed-layout bodies of the group: their LayoutBody members, compiled once here,
// and the log lines too irregular for a field table.

#include "protocol/bodies/LayoutBodyImpl.h"

#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryWordRequestBody.h"

#include <sstream>

namespace kv {
namespace V1 {

template class LayoutBody<ConfigControlRequestBody>;
template class LayoutBody<ConfigControlResponseBody>;
template class LayoutBody<ConfigDataDownloadRequestBody>;
template class LayoutBody<ReadMemoryWordRequestBody>;
template class LayoutBody<ReadMemoryWordResponseBody>;
template class LayoutBody<SetSerialNumberRequestBody>;
template class LayoutBody<WriteMemoryWordRequestBody>;

const char* ConfigControlRequestBody::commandName(uint32_t command)
{
    switch (command) {
    case flashReadStatus: return "flashReadStatus";
    case flashWriteStatus: return "flashWriteStatus";
    case flashSectorErase: return "flashSectorErase";
    default: return "";
    }
}

} // namespace V1
} // namespace kv
