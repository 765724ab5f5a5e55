/*
 * Builds the GetSubframe answer on the shared subframe layout and adds the on-chip binning flag to
 * its log line.
 */
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"

#include "protocol/bodies/StringMaps.h"

namespace kv {
namespace V1 {

GetSubframeResponseBody::GetSubframeResponseBody()
    : SubframeBody(BodyType::GetSubframe, "Response Data")
{
}

GetSubframeResponseBody::GetSubframeResponseBody(IOBufferPtr buffer)
    : GetSubframeResponseBody()
{
    SubframeBody::setBuffer(buffer);
}

std::string GetSubframeResponseBody::getMessageDataString() const
{
    // The flag is appended after the base text, so it is always the last item logged.
    return SubframeBody::getMessageDataString() + " | On Chip Binning: " + StringMaps::mapYesNo(m_onChipBinning);
}

} // namespace V1
} // namespace kv
