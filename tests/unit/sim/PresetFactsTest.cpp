// The virtual camera's presets against what the library knows of the same
// models: sensor ids and names, adjustable gains and their defaults, and
// serial numbers that read as the preset's camera and sensor.
#include "KVSerialNumbers/SerialNumbers.h"
#include "firmware/Presets.h"
#include "sensor/Sensor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::ICamera;
using kv::ISensor;

// The library's model of each sensor of the preset; InvalidSensorModel where it knows none.
std::vector<ISensor::Model> sensorModels(const kvsim::CameraConfig& camera)
{
    std::vector<ISensor::Model> models;
    for (const kvsim::SensorConfig& sensor : camera.sensors)
        models.push_back(kv::GetSensorModel(camera.model, sensor.modelId));
    return models;
}

// `check(camera, sensor, model)` for every sensor of every camera preset, with
// the library's model of the sensor.
template <class Check>
void forEachSensor(Check check)
{
    for (const std::string& name : kvsim::Presets::names()) {
        SCOPED_TRACE(name);
        const kvsim::CameraConfig camera = kvsim::Presets::camera(name);
        const std::vector<ISensor::Model> models = sensorModels(camera);
        for (size_t i = 0; i < models.size(); ++i) {
            SCOPED_TRACE(camera.sensors[i].name);
            check(camera, camera.sensors[i], models[i]);
        }
    }
}

TEST(PresetFacts, EverySensorIdIsAModelTheLibraryNamesAlike)
{
    forEachSensor([](const kvsim::CameraConfig& camera, const kvsim::SensorConfig& sensor, ISensor::Model model) {
        ASSERT_NE(model, ISensor::InvalidSensorModel) << "sensor id " << int(sensor.modelId);
        // The library names a sensor by the digits of its serial text ("694", "4040B").
        const std::string digits = kv::GetSensorName(camera.model, model);
        ASSERT_NE(digits, "???");
        EXPECT_NE(sensor.name.find(digits), std::string::npos) << digits;
    });
}

TEST(PresetFacts, AdjustableGainsAndTheirDefaultsAreTheLibrarys)
{
    size_t compared = 0;
    forEachSensor([&](const kvsim::CameraConfig&, const kvsim::SensorConfig& sensor, ISensor::Model model) {
        const auto gains = kv::Sensor::c_adjGainMap.find(model);
        if (gains == kv::Sensor::c_adjGainMap.end()) {
            // Any 16-bit value where the library offers no table.
            EXPECT_TRUE(sensor.adjustableGains0.empty());
            EXPECT_TRUE(sensor.adjustableGains1.empty());
            return;
        }
        ++compared;
        EXPECT_EQ(sensor.adjustableGains0, gains->second.at(ISensor::eAdjustableADCGain0));
        EXPECT_EQ(sensor.adjustableGains1, gains->second.at(ISensor::eAdjustableADCGain1));
        const auto& defaults = kv::Sensor::c_defaultAdjGainMap.at(model);
        EXPECT_EQ(sensor.defaultGain0, defaults.at(ISensor::eAdjustableADCGain0));
        EXPECT_EQ(sensor.defaultGain1, defaults.at(ISensor::eAdjustableADCGain1));
    });
    EXPECT_GT(compared, 0u);
}

TEST(PresetFacts, SerialNumbersReadAsThePresetsCameraAndSensor)
{
    for (const std::string& name : kvsim::Presets::names()) {
        SCOPED_TRACE(name);
        const kvsim::CameraConfig camera = kvsim::Presets::camera(name);
        if (camera.sensors.empty())
            continue;
        const ISensor::Model sensor = sensorModels(camera).front();
        const auto decoder = kv::SerialDecoderFactory::create(camera.model, sensor, camera.serialNumber);
        ASSERT_TRUE(decoder) << camera.serialNumber;
        const std::string text = decoder->to_string();
        // The text names its model before the colour letter and the dash: "BR694M-...".
        const std::string code = text.substr(0, text.find('-') - 1);
        const auto descriptor = kv::GetCameraDescriptor(code);
        EXPECT_EQ(descriptor.first, camera.model) << text;
        EXPECT_EQ(descriptor.second, sensor) << text;
    }
}

} // namespace
