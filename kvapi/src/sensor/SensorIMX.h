#pragma once

#include "sensor/Sensor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

class ISensorSubframeAdjustment;
class ImageProcessorStream;
class StreamWindowContext;

// The IMX455/IMX461 family. The camera always reads the whole sensor, margins
// included; the user subframe and binning are applied to the image by the host.
class SensorIMX : public Sensor {
public:
    // Sensor lines and columns around the optical area, per side.
    struct Geometry {
        uint32_t maxPixelsX, maxPixelsY;
        uint32_t oobLeft, oobRight, oobTop, oobBottom;
        uint32_t overscanLeft, overscanRight, overscanTop, overscanBottom;
    };

    static constexpr uint32_t c_mtu = 9014;
    static constexpr uint8_t c_injectedPadding = 6;

    SensorIMX(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm, const Geometry& geometry,
              std::vector<std::string> readoutModes);
    ~SensorIMX() override;

    Info getInfo() override;
    IPromisePtr setSetting(Setting setting, int value) override;
    IPromisePtr setSubframe(const TSubframe& subframe) override;
    IPromisePtr startExposure(const TExposureOptions& options) override;
    IPromisePtr abortExposure() override;
    void getReadoutModes(char* buffer, size_t& length) override;
    void initialize() override;
    // A continuous run reads only the window: the camera is given it unbinned
    // (frames of fewer lines come faster), and the full readout again after.
    IPromisePtr beginStream() override;
    IPromisePtr endStream() override;

    // The single range (0, 1): lets the camera drop an image nobody downloads.
    virtual IPromisePtr packetRequestOne();
    // Columns between the starts of a line's consecutive packets.
    virtual uint32_t getLineOffset() = 0;
    virtual IPromisePtr disconnect();
    // Tells the camera where the host's image channels are; false without raw access.
    virtual bool sendImgChConfig();
    virtual uint32_t getFullWidth();
    virtual uint32_t getFullHeight();
    virtual uint32_t getOffsetLeft();
    virtual uint32_t getWidth();
    virtual uint32_t getOffsetTop();
    virtual uint32_t getHeight();
    virtual uint32_t getPacketsPerLine() = 0;
    virtual uint32_t getFullImageSize();
    // Makes the stream processor once; true when the sensor has one.
    virtual bool makeImageProcessor();
    uint32_t getStreamLineOffset() override { return getLineOffset(); }
    std::shared_ptr<ImageProcessorStream> getStreamProcessor();

    uint8_t getInjectorPadding();
    bool getUseOverscan() const { return m_useOverscan.load(); }

protected:
    bool onGetSensorSettings(const Message& response, const EndpointPtr& sender) override;
    bool onSetSensorSettings(const Message& response, const EndpointPtr& sender) override;
    bool onSetSubframe(const Message& response, const EndpointPtr& sender) override;
    // Stream mode: only the wanted lines of the readout are asked for.
    void receiveImage(const IImageMetadataPtr& record, const MessageContextPtr& context,
                      const LostAnswer* lost) override;
    // The camera subframe becomes the whole readout at bin 1 x 1.
    void setFullFrameCameraSubframe();
    // The Disconnect request of the newest firmware.
    IPromisePtr sendDisconnect();
    // For destructors: sends disconnect() and waits; nothing escapes.
    void disconnectAndWait() noexcept;

private:
    bool afterSettingAnswer(bool handled, const Message& response);
    // SetSubframeExt for a region of the readout at bin 1 x 1.
    IPromisePtr requestReadout(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                               const std::function<void()>& onBound);
    bool streaming();

    // Written by application threads and by the answers' thread.
    std::atomic<bool> m_useOverscan{false};
    std::shared_ptr<ISensorSubframeAdjustment> m_subfCorrection; // not used by this family
    const Geometry c_geometry;
    const std::vector<std::string> c_readoutModes;
    uint32_t m_expPackets = 0;
    std::atomic<uint32_t> m_supportsInjector{0};
    std::shared_ptr<ImageProcessorStream> m_streamProcessor; // under m_valuesMutex
    // While a continuous run reads the window: the window and the chain that
    // bins its frames (empty at bin 1), made once for the run. Under m_valuesMutex.
    bool m_streaming = false;
    std::shared_ptr<StreamWindowContext> m_streamContext;
    IImageAlgorithmList m_streamChain;
};

// The readout modes of both chips, in mode-number order.
const std::vector<std::string>& imxReadoutModes();

// The generation for the camera's firmware revision: V1 before 28, V2 at 28
// and 29, V3 from 30.
template <class V1, class V2, class V3>
std::shared_ptr<Sensor> makeForRevision(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
{
    const uint32_t revision = camera.getInfo().firmwareRevision;
    if (revision >= 30)
        return std::make_shared<V3>(sensorId, cameraModel, camera, comm);
    if (revision >= 28)
        return std::make_shared<V2>(sensorId, cameraModel, camera, comm);
    return std::make_shared<V1>(sensorId, cameraModel, camera, comm);
}

} // namespace kv
