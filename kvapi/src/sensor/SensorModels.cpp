#include "sensor/SensorModels.h"

#include "sensor/Sensor.h"

namespace kv {

const TSoftwareBinningSupport c_softwareBinningSupport = {
    {ISensor::P1300, {4, 4}},      {ISensor::IMX428, {4, 4}},        {ISensor::IMX428_7, {4, 4}},
    {ISensor::GSENSE4040, {4, 4}}, {ISensor::GSENSE4040BSI, {4, 4}}, {ISensor::GSENSE2020, {4, 4}},
};

namespace {

std::vector<int> steps(int first, int last, int step)
{
    std::vector<int> values;
    for (int v = first; v <= last; v += step)
        values.push_back(v);
    return values;
}

std::vector<int> gsense4040LowGains()
{
    std::vector<int> values = steps(40, 240, 20);
    values.push_back(250);
    const std::vector<int> upper = steps(260, 660, 20);
    values.insert(values.end(), upper.begin(), upper.end());
    return values;
}

const std::vector<int> c_imxGains = {100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 400, 450, 500,
                                     600, 700, 800, 900, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 6300};

} // namespace

SensorReadoutList sensorReadoutModes()
{
    const ReadoutModeList normal = {"Normal"};
    const ReadoutModeList dual = {"Normal", "Dual-Channel"};
    const ReadoutModeList gsense4040 = {"HDR", "High Gain", "Low Gain", "High Gain Tandem"};
    const ReadoutModeList imx428 = {"Low Gain",           "Medium Gain",      "High Gain",
                                    "Low Gain Tandem",    "Medium Gain Tandem", "High Gain Tandem",
                                    "Low Gain 8-bit",     "Medium Gain 8-bit", "High Gain 8-bit"};
    const ReadoutModeList imx455 = {"High Gain", "Low Gain"};
    return {
        {ISensor::RESERVED1, normal},
        {ISensor::RESERVED2, normal},
        {ISensor::ICX694, {"Normal", "Fast Mode", "Internal IR LED", "Circular Buffer", "Flash Mode"}},
        {ISensor::ICX814, {"Normal", "Fast Mode", "Internal IR LED"}},
        {ISensor::CCD4710, normal},
        {ISensor::CCD7700, normal},
        {ISensor::RESERVED3, normal},
        {ISensor::RESERVED4, normal},
        {ISensor::RESERVED6, normal},
        {ISensor::RESERVED5, normal},
        {ISensor::KAF3200, {"Normal", "Low-Noise"}},
        {ISensor::KAF8300, normal},
        {ISensor::RESERVED7, dual},
        {ISensor::RESERVED8, dual},
        {ISensor::GSENSE4040, gsense4040},
        {ISensor::GSENSE4040BSI, gsense4040},
        {ISensor::IMX428, imx428},
        {ISensor::IMX428_7, imx428},
        {ISensor::GSENSE2020, {"HDR", "High Gain", "Low Gain", "High Gain Tandem", "2-CMS", "2-CMS Tandem"}},
        {ISensor::IMX290, normal},
        {ISensor::IMX455, imx455},
        {ISensor::IMX461, imx455},
    };
}

const std::vector<ICamera::Model> c_readoutCameras = {
    ICamera::Brisa, ICamera::BrisaPro,    ICamera::Reserved2, ICamera::BrisaCMOS, ICamera::Vireo,
    ICamera::MTC,   ICamera::BrisaBC2020, ICamera::VireoC,    ICamera::BrisaBC455};

const std::set<ISensor::Model> Sensor::c_legacyCalibrationDataUnsupported = {
    IMX428, IMX428_7, GSENSE4040, GSENSE4040BSI, GSENSE2020, IMX290, IMX455, IMX461};

const TSensorAdjustableGainMap Sensor::c_adjGainMap = {
    {GSENSE4040, {{eAdjustableADCGain0, steps(100, 1650, 50)}, {eAdjustableADCGain1, gsense4040LowGains()}}},
    {GSENSE4040BSI, {{eAdjustableADCGain0, steps(100, 1650, 50)}, {eAdjustableADCGain1, gsense4040LowGains()}}},
    {GSENSE2020, {{eAdjustableADCGain0, steps(100, 1300, 50)}, {eAdjustableADCGain1, steps(100, 1300, 50)}}},
    {IMX455, {{eAdjustableADCGain0, c_imxGains}, {eAdjustableADCGain1, c_imxGains}}},
    {IMX461, {{eAdjustableADCGain0, c_imxGains}, {eAdjustableADCGain1, c_imxGains}}},
};

const TSensorAdjustableGainDefaultMap Sensor::c_defaultAdjGainMap = {
    {GSENSE4040, {{eAdjustableADCGain0, 1650}, {eAdjustableADCGain1, 250}}},
    {GSENSE4040BSI, {{eAdjustableADCGain0, 1650}, {eAdjustableADCGain1, 250}}},
    {GSENSE2020, {{eAdjustableADCGain0, 1050}, {eAdjustableADCGain1, 150}}},
    {IMX455, {{eAdjustableADCGain0, 300}, {eAdjustableADCGain1, 100}}},
    {IMX461, {{eAdjustableADCGain0, 300}, {eAdjustableADCGain1, 100}}},
};

} // namespace kv
