#include "camera/Capabilities.h"

#include "camera/Camera.h"

#include <initializer_list>

namespace kv {
namespace Capabilities {

namespace {

// A complete table in which only the capabilities named are true.
CapabilityMap only(std::initializer_list<ICamera::Capability> supported)
{
    CapabilityMap table;
    for (uint32_t key = 0; key < ICamera::CameraCapabilityCount; ++key) {
        table[static_cast<ICamera::Capability>(key)] = false;
    }
    for (const ICamera::Capability capability : supported) {
        table[capability] = true;
    }
    return table;
}

const CapabilityMap c_brisa = only({ICamera::eSupportsFan, ICamera::eSupportsCooler, ICamera::eSupportsCoolerTemp,
                                    ICamera::eSupportsHeatSinkTemp, ICamera::eSupportsAdaptiveOptics,
                                    ICamera::eSupportsFilterWheel, ICamera::eSupportsGuidePort,
                                    ICamera::eSupportsWiFi, ICamera::eSupportsDefogHeater,
                                    ICamera::eSupportsSensorGainOffset, ICamera::eSupportsShutter,
                                    ICamera::eSupportsInputVoltage, ICamera::eSupportsOverscan,
                                    ICamera::eSupportsOnChipBinning});

const CapabilityMap c_brisaPro = only({ICamera::eSupportsFan, ICamera::eSupportsCooler,
                                       ICamera::eSupportsCoolerTemp, ICamera::eSupportsHeatSinkTemp,
                                       ICamera::eSupportsAdaptiveOptics, ICamera::eSupportsDefogHeater,
                                       ICamera::eSupportsInternalStacking, ICamera::eSupportsShutter,
                                       ICamera::eSupportsPrecisionCoolerPower, ICamera::eSupportsOnChipBinning,
                                       ICamera::eSupportsFibreXferProtocol});

const CapabilityMap c_cmos = only({ICamera::eSupportsFan, ICamera::eSupportsCooler, ICamera::eSupportsCoolerTemp,
                                   ICamera::eSupportsHeatSinkTemp, ICamera::eSupportsAdaptiveOptics,
                                   ICamera::eSupportsFilterWheel, ICamera::eSupportsInternalStacking,
                                   ICamera::eSupportsShutter, ICamera::eSupportsPrecisionCoolerPower,
                                   ICamera::eSupportsExtendedStartDownload, ICamera::eSupportsInputVoltage,
                                   ICamera::eSupportsOverscan, ICamera::eSupportsAdjustableGain});

const CapabilityMap c_vireo = only({ICamera::eSupportsAdaptiveOptics, ICamera::eSupportsGuidePort,
                                    ICamera::eSupportsSensorGainOffset, ICamera::eSupportsShutter});

const CapabilityMap c_mtc = only({ICamera::eSupportsFan, ICamera::eSupportsCooler, ICamera::eSupportsCoolerTemp,
                                  ICamera::eSupportsHeatSinkTemp, ICamera::eSupportsAdaptiveOptics,
                                  ICamera::eSupportsDefogHeater, ICamera::eSupportsInternalStacking,
                                  ICamera::eSupportsShutter, ICamera::eSupportsPrecisionCoolerPower,
                                  ICamera::eSupportsOnChipBinning});

const CapabilityMap c_vireoC = only({ICamera::eSupportsAdaptiveOptics, ICamera::eSupportsGuidePort,
                                     ICamera::eSupportsShutter});

// The IMX455/461 Brisas are cooled like every Brisa. Fan, cooler and the two
// temperatures are never asked of a camera, so the table is their only source.
const CapabilityMap c_brisaImx = only({ICamera::eSupportsFan, ICamera::eSupportsCooler, ICamera::eSupportsCoolerTemp,
                                       ICamera::eSupportsHeatSinkTemp, ICamera::eSupportsAdaptiveOptics,
                                       ICamera::eSupportsGuidePort, ICamera::eSupportsShutter});

} // namespace

const std::map<ICamera::Model, CapabilityMap> c_defaultCapabilities = {
    {ICamera::Brisa, c_brisa},       {ICamera::BrisaPro, c_brisaPro},     {ICamera::BrisaCMOS, c_cmos},
    {ICamera::Vireo, c_vireo},       {ICamera::MTC, c_mtc},               {ICamera::BrisaBC2020, c_cmos},
    {ICamera::VireoE, c_vireo},      {ICamera::VireoC, c_vireoC},         {ICamera::BrisaBC455, c_brisaImx},
    {ICamera::BrisaBC461, c_brisaImx},
};

} // namespace Capabilities
// Per-model transport buffer sizes, beside the other per-model tables.
const std::map<ICamera::Model, uint32_t> Camera::c_maxBufferSizes = {
    {ICamera::BrisaCMOS, 67371024u},
    {ICamera::MTC, 14201872u},
    {ICamera::BrisaBC2020, 16908304u},
    {ICamera::VireoC, 4314026u},
};

} // namespace kv
