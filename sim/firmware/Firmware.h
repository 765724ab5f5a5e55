#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "firmware/AdaptiveOptics.h"
#include "firmware/CameraConfig.h"
#include "firmware/Clock.h"
#include "firmware/Cooler.h"
#include "firmware/FactoryAnswers.h"
#include "firmware/FilterWheel.h"
#include "firmware/Flash.h"
#include "firmware/GuidePort.h"
#include "firmware/ImageBurst.h"
#include "firmware/ImageSource.h"
#include "firmware/ImageTransfer.h"
#include "firmware/SensorAnswers.h"
#include "firmware/Shutter.h"
#include "firmware/VirtualSensor.h"
#include "base/types.h"
#include "protocol/frame/BaseBody.h"

namespace kvsim {

struct Outcome;
struct RequestFrame;

// Network settings a SetNetworkConfig broadcast gave this camera.
struct NetworkAssignment {
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 4> address{};
    std::array<uint8_t, 4> gateway{};
    std::array<uint8_t, 4> subnetMask{};
};

// The camera's firmware: takes one request frame and gives the answer frame,
// with the status codes a camera uses. Knows nothing of transports and holds
// no lock: VirtualCamera serialises the calls. Answers the camera's own bodies
// and its peripherals'; the sensors' bodies and the image transfer are
// SensorAnswers', the flash and factory bodies FactoryAnswers'.
class Firmware {
public:
    Firmware(const CameraConfig& config, TimePoint start);
    ~Firmware();

    // The answer to one received frame; null when the frame gets none (shorter
    // than a request header, or a broadcast that is never answered).
    kv::IOBufferPtr answer(const kv::IOBufferPtr& frame, TimePoint now);
    // The answer and the image datagrams that follow it (packets of a download,
    // packets asked for again, streamed packets); either may be null.
    struct Answer {
        kv::IOBufferPtr frame;
        ImageBurstPtr images;
    };
    Answer exchange(const kv::IOBufferPtr& frame, TimePoint now);
    // A status-only answer to the frame, as a camera refuses a request; null
    // when the frame would get no answer at all.
    static kv::IOBufferPtr refusal(const kv::IOBufferPtr& frame, kv::EStatusCode status);
    // Whether the datagram is a request the firmware would answer at all.
    static bool expectsAnswer(const kv::IOBufferPtr& frame);

    const CameraConfig& config() const { return m_config; }
    kv::ICamera::Info info() const;
    // The serial number as text, for example BR694M-24011542; empty when it fits no format.
    std::string serialText() const;
    // What GetCameraStatus reports now.
    kv::ICamera::Status status(TimePoint now);
    bool capability(kv::ICamera::Capability capability) const;
    int protocolRevision() const;

    Cooler& cooler() { return m_cooler; }
    Shutter& shutter() { return m_shutter; }
    FilterWheel& filterWheel() { return m_filterWheel; }
    AdaptiveOptics& adaptiveOptics() { return m_adaptiveOptics; }
    GuidePort& guidePort() { return m_guidePort; }
    Flash& flash() { return m_factory.flash(); }
    // Whether UnlockSpecialCommands has opened the internal commands.
    bool internalCommandsUnlocked() const { return m_factory.internalCommandsUnlocked(); }
    uint16_t memoryWord(uint8_t address) const { return m_factory.memoryWord(address); }
    const kv::MemoryConfig::Payload& memoryConfig() const { return m_factory.memoryConfig(); }
    // The camera runs what its user partition holds: its firmware revision
    // follows the image there, when the partition holds a whole one.
    void adoptFlashImage() { m_factory.adoptFlashImage(); }
    // Power off and on: what lives in RAM starts over (cooler off at a set-point
    // of 0, fan, shutter, wheel at slot 1, adaptive optics, guide port, sensors
    // with their settings, subframes, exposures and held images, image channels,
    // the unlocked internal commands); what a camera keeps in its flash and
    // EEPROM stays (configuration flash, serial number, options, Wi-Fi and
    // network settings, memory words). The sensor keeps its temperature and
    // warms from there.
    void powerCycle(TimePoint now);
    size_t sensorCount() const { return m_sensors.size(); }
    // Null for an id without a sensor.
    VirtualSensor* sensor(size_t id);

    uint8_t fanSpeed() const { return m_fanSpeed; }
    const std::map<uint8_t, int16_t>& options() const { return m_options; }
    const WifiConfig& wifi() const { return m_wifi; }
    const std::optional<NetworkAssignment>& networkAssignment() const { return m_networkAssignment; }
    // The pixels of exposures: the configured source until another is set.
    void setImageSource(ImageSourcePtr source) { m_imageSource = std::move(source); }
    const ImageSourcePtr& imageSource() const { return m_imageSource; }
    // Images held for download and where streamed packets go.
    const ImageTransfer& transfer() const { return m_sensorAnswers.transfer(); }
    // Whether a sensor streams its packets (IMX455/461 with the fibre transfer protocol).
    bool streams(const VirtualSensor& sensor) const { return m_sensorAnswers.streams(sensor); }
    // Width of the packet id in packet frames: 2 or 4.
    uint8_t packetIdBytes() const { return m_sensorAnswers.packetIdBytes(); }
    // The key/value metadata text of an exposure.
    std::string metadataText(const VirtualSensor& sensor, const ExposureRecord& exposure, TimePoint now) const
    {
        return m_sensorAnswers.metadataText(sensor, exposure, now);
    }

private:
    Outcome dispatch(const RequestFrame& request, TimePoint now);
    Outcome answerCameraStatus(TimePoint now);
    Outcome answerCapability(const RequestFrame& request);
    Outcome answerOption(const RequestFrame& request);
    Outcome answerNetwork(const RequestFrame& request);
    Outcome answerCooler(const RequestFrame& request, TimePoint now);
    Outcome answerShutter(const RequestFrame& request, TimePoint now);
    Outcome answerFilterWheel(const RequestFrame& request, TimePoint now);
    Outcome answerAdaptiveOptics(const RequestFrame& request, TimePoint now);
    Outcome answerPulseGuide(const RequestFrame& request, TimePoint now);
    Outcome answerPeripheralInfo();
    void applyNetworkConfig(const RequestFrame& request);
    void makeSensors();

    CameraConfig m_config;
    Cooler m_cooler;
    Shutter m_shutter;
    FilterWheel m_filterWheel;
    AdaptiveOptics m_adaptiveOptics;
    GuidePort m_guidePort;
    std::vector<std::unique_ptr<VirtualSensor>> m_sensors;
    uint8_t m_fanSpeed = 100;
    std::map<uint8_t, int16_t> m_options;
    WifiConfig m_wifi;
    std::optional<NetworkAssignment> m_networkAssignment;
    ImageSourcePtr m_imageSource;
    SensorAnswers m_sensorAnswers;
    FactoryAnswers m_factory;
};

} // namespace kvsim
