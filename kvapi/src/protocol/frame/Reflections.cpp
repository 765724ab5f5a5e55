/*
 * Turns numeric header, footer and body type codes into their enumerator names for logs; any code
 * without a name maps to a fallback string.
 */
#include "protocol/frame/FrameTypes.h"

namespace kv {
namespace Reflections {

std::string messageHeaderToString(uint32_t headerType)
{
    switch (headerType) {
    case V1Request: return "V1Request";
    case V1Response: return "V1Response";
    default: return "InvalidHeader";
    }
}

std::string messageFooterToString(uint32_t footerType)
{
    switch (footerType) {
    case V1None: return "V1None";
    case V1SeqCrc16: return "V1SeqCrc16";
    case V1CRC8: return "V1CRC8";
    default: return "InvalidFooter";
    }
}

std::string messageBodyToString(uint32_t bodyType)
{
    switch (bodyType) {
// KV_BODY_TYPES expands this macro once per body type into a case that returns the stringized
// name, so body types get names without editing this switch.
#define KV_BODY_TYPE_NAME(name, code, request, response) \
    case name: return #name;
        KV_BODY_TYPES(KV_BODY_TYPE_NAME)
#undef KV_BODY_TYPE_NAME
    default: return "Invalid body type";
    }
}

} // namespace Reflections
} // namespace kv
