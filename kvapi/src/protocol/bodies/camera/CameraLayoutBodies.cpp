// The fixed-layout bodies of the group: their LayoutBody members, compiled once here,
// and the log lines too irregular for a field table.

#include "protocol/bodies/LayoutBodyImpl.h"

#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/bodies/camera/AOGotoRequestBody.h"
#include "protocol/bodies/camera/AOInitResponseBody.h"
#include "protocol/bodies/camera/CameraOptionBody.h"
#include "protocol/bodies/camera/FWGetStatusResponseBody.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/FWInitResponseBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/bodies/camera/GetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/GetCoolerStateResponseBody.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/camera/SetFanSpeedRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"

#include <sstream>

namespace kv {
namespace V1 {

// The explicit instantiations emit getBuffer, setBuffer, getBufferLength and getMessageDataString
// of LayoutBody for each class listed. A class missing from this list gets no definitions of these
// members from this file.
template class LayoutBody<AOGetStatusResponseBody>;
template class LayoutBody<AOGotoRequestBody>;
template class LayoutBody<AOInitResponseBody>;
// A single instantiation covers every class built on CameraOptionBody, because they all share the
// base LayoutBody<CameraOptionBody>.
template class LayoutBody<CameraOptionBody>;
template class LayoutBody<FWGetStatusResponseBody>;
template class LayoutBody<FWGotoRequestBody>;
template class LayoutBody<FWInitResponseBody>;
template class LayoutBody<GetCameraCapabilityRequestBody>;
template class LayoutBody<GetCameraCapabilityResponseBody>;
template class LayoutBody<GetCameraInfoResponseBody>;
template class LayoutBody<GetCameraOptionRequestBody>;
template class LayoutBody<GetCoolerStateResponseBody>;
template class LayoutBody<PulseGuideRequestBody>;
template class LayoutBody<SetCoolerRequestBody>;
template class LayoutBody<SetFanSpeedRequestBody>;
template class LayoutBody<ShutterControlRequestBody>;

// Replaces the table rendering for this body. It has no title and no " | " pieces; the enabled
// flag prints as 1 or 0, then "Setpoint: " and the value as ostream formats it.
std::string GetCoolerStateResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Enabled: " << (m_enabled ? 1 : 0) << ", Setpoint: " << m_setpoint;
    return out.str();
}

} // namespace V1
} // namespace kv
