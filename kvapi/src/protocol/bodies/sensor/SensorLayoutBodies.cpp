// The fixed-layout bodies of the group: their LayoutBody members, compiled once here,
// and the log lines too irregular for a field table.

#include "protocol/bodies/LayoutBodyImpl.h"
#include "protocol/bodies/StringMaps.h"

#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/SensorSettingBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "protocol/bodies/sensor/SubframeBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/bodies/sensor/SensorStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

template class LayoutBody<AccessSensorCalibrationByKeyBody<GetHiddenSensorSetting, false>>;
template class LayoutBody<AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, true>>;
template class LayoutBody<AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, false>>;
template class LayoutBody<GetSensorCalibrationByKeyRequestBody>;
template class LayoutBody<GetSensorInfoResponseBody>;
template class LayoutBody<GetSensorSettingsRequestBody>;
template class LayoutBody<SensorSettingBody>;
template class LayoutBody<StartExposureRequestBody>;
template class LayoutBody<SubframeBody>;

// The value's label differs by direction (" | Value: " / " | Setting Value: ").
std::string SensorSettingBody::getMessageDataString() const
{
    std::ostringstream out;
    out << title()
        << " | Sensor Setting: " << StringMaps::mapSensorSettingToString(m_setting)
        << m_valueLabel << m_value;
    return out.str();
}

// The flags byte is shown bit by bit.
std::string StartExposureRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << title()
        << " | Exposure Duration: " << m_duration
        << " | Readout Mode: " << static_cast<unsigned>(m_readoutMode)
        << " | Light Frame: " << StringMaps::mapYesNo(getIsLightFrame())
        << " | Rbi Enabled: " << StringMaps::mapYesNo(getIsRbiEnabled());
    return out.str();
}

std::string GetSubframeResponseBody::getMessageDataString() const
{
    return SubframeBody::getMessageDataString() + " | On Chip Binning: " + StringMaps::mapYesNo(m_onChipBinning);
}

} // namespace V1
} // namespace kv
