#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firmware/CameraFrame.h"
#include "firmware/Clock.h"
#include "firmware/ImageTransfer.h"

namespace kvsim {

class Firmware;
class VirtualSensor;
struct ExposureRecord;
struct Outcome;
struct RequestFrame;

// The answers of the camera's sensors, one function per body, and the image
// transfer behind them: the frames a sensor reads out, the images held for
// download and the datagrams that carry them, with the pixels from the
// firmware's image source.
class SensorAnswers {
public:
    // Holds the firmware it belongs to, which owns it; never owns it.
    explicit SensorAnswers(Firmware& firmware) : m_firmware(firmware) {}
    SensorAnswers(const SensorAnswers&) = delete;
    SensorAnswers& operator=(const SensorAnswers&) = delete;

    // A sensor request: the sensor named by the header's sensor id answers.
    Outcome answer(const RequestFrame& request, TimePoint now);
    // SetImageChannels: where image datagrams are to be streamed.
    Outcome answerImageChannels(const RequestFrame& request);
    // A real camera holds the image once it reports ReadyToDownload: the first
    // status answer that says so renders it, so StartDownload sends at once.
    void prepareFrames(TimePoint now);
    // Power off and on: the image channels, the held and prepared images and
    // what the host's MTU allowed are gone.
    void powerCycle();

    const ImageTransfer& transfer() const { return m_transfer; }
    // Whether a sensor streams its packets (IMX455/461 with the fibre transfer protocol).
    bool streams(const VirtualSensor& sensor) const;
    // Width of the packet id in packet frames: 2 or 4.
    uint8_t packetIdBytes() const;
    // The key/value metadata text of an exposure.
    std::string metadataText(const VirtualSensor& sensor, const ExposureRecord& exposure, TimePoint now) const;

private:
    Outcome sensorInfo(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome getSetting(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome setSetting(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome getCalibration(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome setCalibration(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome getHiddenSetting(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome setHiddenSetting(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome getSubframe(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome setSubframe(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome setSubframeExt(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome startExposure(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome abortExposure(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome startDownload(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome packetRequest(const RequestFrame& request, const VirtualSensor& sensor);
    Outcome packetRequestExt(const RequestFrame& request, VirtualSensor& sensor, TimePoint now);
    Outcome imageMetadata(const RequestFrame& request, const VirtualSensor& sensor);

    // Takes the sensor's finished image and lays it out for sending; null when it holds none.
    CameraFramePtr readOut(VirtualSensor& sensor, TimePoint now);
    // The frame of the sensor's last exposure as the camera would send it.
    CameraFramePtr composeFrame(VirtualSensor& sensor, TimePoint now);
    uint32_t packetPixels(uint8_t sensorId) const;

    Firmware& m_firmware;
    ImageTransfer m_transfer;
    struct Prepared {
        uint32_t exposure = 0;
        bool overscan = false;
        uint32_t packetPixels = 0;
        CameraFramePtr frame;
    };
    std::vector<Prepared> m_prepared; // by sensor id
    uint64_t m_framesReadOut = 0;
    std::map<uint8_t, uint32_t> m_mtuPixels; // packet pixels the host's MTU allows, per sensor
};

} // namespace kvsim
