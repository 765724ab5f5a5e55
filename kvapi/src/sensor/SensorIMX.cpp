/*
 * Drives IMX sensors whose camera reads the whole sensor while the host cuts and bins the user's
 * window; in a stream run the camera is given the window itself. setSubframe and endStream ask for
 * a full readout with SetSubframeExt, and beginStream asks for the window in sensor pixels. Each
 * extended SetSubframe answer passes its packet count and size to one ImageProcessorStream, which
 * is made on first need and reused for every download. The overscan setting, stored locally and
 * confirmed by the camera's answers, moves the visible area's offsets and sizes, and each change
 * resets the full-frame camera subframe.
 */
#include "sensor/SensorIMX.h"

#include "download/ImageProcessorStream.h"
#include "logging/LogMessage.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "transport/Comm.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"
#include "sensor/PostProcessing.h"
#include "sensor/StreamWindowContext.h"
#include "image/ImageAlgorithm455.h"
#include "protocol/V1Message.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"
#include "protocol/bodies/sensor/SetImageChannelsBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/V2SetSubframeRequestBody.h"
#include "protocol/frame/HeaderBody.h"
#include "transport/CommExt.h"
#include "transport/Promise.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

// Formats a status code as lowercase hex without a prefix; for example, 26 gives "1a".
std::string hex(EStatusCode code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(code));
    return text;
}

} // namespace

// Six mode names; getReadoutModes lists them in this order.
const std::vector<std::string>& imxReadoutModes()
{
    static const std::vector<std::string> modes = {"High Gain",           "Low Gain",
                                                   "High Gain Alternating", "Low Gain Alternating",
                                                   "High Gain Continuous",  "Low Gain Continuous"};
    return modes;
}

SensorIMX::SensorIMX(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm,
                     const Geometry& geometry, std::vector<std::string> readoutModes)
    : Sensor(sensorId, cameraModel, camera, comm), c_geometry(geometry), c_readoutModes(std::move(readoutModes))
{
}

SensorIMX::~SensorIMX() = default;

// ---- Geometry ---------------------------------------------------------------

uint32_t SensorIMX::getFullWidth()
{
    return c_geometry.maxPixelsX;
}

uint32_t SensorIMX::getFullHeight()
{
    return c_geometry.maxPixelsY;
}

uint32_t SensorIMX::getFullImageSize()
{
    return getFullWidth() * getFullHeight();
}

// With overscan in use the visible area starts at the overscan columns; otherwise it starts past
// them.
uint32_t SensorIMX::getOffsetLeft()
{
    return c_geometry.oobLeft + (m_useOverscan ? 0 : c_geometry.overscanLeft);
}

// Example with a width of 100, 4 and 2 out-of-bounds columns, and 3 overscan columns on each side:
// 88 without overscan, 94 with it.
uint32_t SensorIMX::getWidth()
{
    const Geometry& g = c_geometry;
    return g.maxPixelsX - g.oobLeft - g.oobRight - (m_useOverscan ? 0 : g.overscanLeft + g.overscanRight);
}

uint32_t SensorIMX::getOffsetTop()
{
    return c_geometry.oobTop + (m_useOverscan ? 0 : c_geometry.overscanTop);
}

uint32_t SensorIMX::getHeight()
{
    const Geometry& g = c_geometry;
    return g.maxPixelsY - g.oobTop - g.oobBottom - (m_useOverscan ? 0 : g.overscanTop + g.overscanBottom);
}

// Padding is given only when initialize found bit 1 of the info flag set.
uint8_t SensorIMX::getInjectorPadding()
{
    return m_supportsInjector ? c_injectedPadding : 0;
}

// The camera subframe spans the full sensor size, while top and left mark where the visible area
// starts under the current overscan choice.
void SensorIMX::setFullFrameCameraSubframe()
{
    TSubframe s;
    s.top = int(getOffsetTop());
    s.left = int(getOffsetLeft());
    s.width = int(getFullWidth());
    s.height = int(getFullHeight());
    s.binX = 1;
    s.binY = 1;
    setCameraSubframe(s);
}

// Reports the visible size and a maximum binning of 4 whatever the camera said; the other fields
// come from the cached info.
ISensor::Info SensorIMX::getInfo()
{
    Info info = cached(&Values::info);
    info.pixelsX = getWidth();
    info.pixelsY = getHeight();
    info.maxBinX = 4;
    info.maxBinY = 4;
    return info;
}

// On entry length is the room in buffer, and on exit the bytes copied; names are joined with
// newlines. A null buffer gives length 0, and a room smaller than the text leaves it cut without a
// terminating zero.
void SensorIMX::getReadoutModes(char* buffer, size_t& length)
{
    std::string text;
    for (const std::string& name : c_readoutModes) {
        if (!text.empty())
            text += "\n";
        text += name;
    }
    if (buffer == nullptr) {
        length = 0;
        return;
    }
    // The terminating zero is part of the text.
    length = std::min(length, text.size() + 1);
    std::memcpy(buffer, text.c_str(), length);
}

// ---- Settings ---------------------------------------------------------------

IPromisePtr SensorIMX::setSetting(Setting setting, int value)
{
    // Set before the request so the geometry follows at once; afterSettingAnswer replaces it with
    // the camera's answer.
    if (setting == UseOverscan)
        m_useOverscan = value != 0;
    return Sensor::setSetting(setting, value);
}

// Any handled UseOverscan answer, Get or Set, sets the flag from the camera's value and rebuilds
// the full-frame camera subframe, whose offsets depend on it.
bool SensorIMX::afterSettingAnswer(bool handled, const Message& response)
{
    const auto body = response.getTypedBody<V1::SensorSettingBody>();
    if (handled && body && body->getSetting() == UseOverscan) {
        m_useOverscan = body->getValue() != 0;
        setFullFrameCameraSubframe();
    }
    return handled;
}

bool SensorIMX::onGetSensorSettings(const Message& response, const EndpointPtr& sender)
{
    return afterSettingAnswer(Sensor::onGetSensorSettings(response, sender), response);
}

bool SensorIMX::onSetSensorSettings(const Message& response, const EndpointPtr& sender)
{
    return afterSettingAnswer(Sensor::onSetSensorSettings(response, sender), response);
}

// ---- Subframes and exposures -------------------------------------------------

IPromisePtr SensorIMX::setSubframe(const TSubframe& subframe)
{
    // Rejected with an already completed error promise, before anything is sent.
    if (subframe.binX != subframe.binY)
        return Promise::Completed(IPromise::Error, InvalidParameter, "BC455 does not support asymmetric binning.");
    // Zero width or height means the whole visible size, and zero binning means 1.
    TSubframe user = subframe;
    if (user.width == 0)
        user.width = int(getWidth());
    if (user.height == 0)
        user.height = int(getHeight());
    if (user.binX == 0)
        user.binX = 1;
    if (user.binY == 0)
        user.binY = 1;
    // The camera reads the whole sensor; the host cuts and bins.
    return requestReadout(0, 0, getFullWidth(), getFullHeight(), [&] { setUserSubframe(user); });
}

// Sends SetSubframeExt with binning 1 and the MTU, with the window in 16-bit fields. onBound goes
// with the request, and an answer of any length is accepted.
IPromisePtr SensorIMX::requestReadout(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                      const std::function<void()>& onBound)
{
    return request(
        SetSubframeExt, High, "Sensor::SetSubframe",
        [&](Message& m) {
            auto body = m.getTypedBody<V2::SetSubframeRequestBody>();
            if (!body)
                fail("Message had no body");
            body->setXOffset(static_cast<uint16_t>(x));
            body->setYOffset(static_cast<uint16_t>(y));
            body->setXSize(static_cast<uint16_t>(width));
            body->setYSize(static_cast<uint16_t>(height));
            body->setBinX(1);
            body->setBinY(1);
            body->setMTU(c_mtu);
        },
        onBound, c_answerOfAnyLength);
}

bool SensorIMX::streaming()
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_streaming;
}

// The user subframe is in binned pixels; the camera gets it in sensor pixels. With offsets 4 and
// 2, left 10, top 5, width 100, height 50 and bin 2, the camera gets x 24, y 12, width 200 and
// height 100.
IPromisePtr SensorIMX::beginStream()
{
    const TSubframe user = getUserSubframe();
    // binX stands for both axes, since setSubframe refuses unequal binning.
    const int bin = std::max(user.binX, 1);
    if (user.top < 0 || user.left < 0 || user.width <= 0 || user.height <= 0)
        return Promise::Completed(IPromise::Error, InvalidParameter, "The window to stream is empty.");
    const uint32_t x = getOffsetLeft() + uint32_t(user.left * bin);
    const uint32_t y = getOffsetTop() + uint32_t(user.top * bin);
    const uint32_t width = uint32_t(user.width * bin);
    const uint32_t height = uint32_t(user.height * bin);
    return requestReadout(x, y, width, height, [&] {
        TSubframe camera;
        camera.width = int(width);
        camera.height = int(height);
        camera.binX = 1;
        camera.binY = 1;
        auto context = std::make_shared<StreamWindowContext>(*this, user);
        IImageAlgorithmList chain;
        // Binning is then done on the host by the stream algorithm; at bin 1 the chain is empty.
        if (bin > 1)
            chain.push_back(std::make_shared<ImageAlgorithm455>(*context));
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_streaming = true;
        m_streamContext = context;
        m_streamChain = chain;
        setCameraSubframe(camera);
    });
}

// Returns nullptr when no stream runs. Afterwards the camera subframe and the readout return to
// the full sensor.
IPromisePtr SensorIMX::endStream()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        if (!m_streaming)
            return nullptr;
        // The context stays until the next run: the processor may still hold the chain.
        m_streaming = false;
        m_streamChain.clear();
    }
    setFullFrameCameraSubframe();
    return requestReadout(0, 0, getFullWidth(), getFullHeight(), nullptr);
}

IPromisePtr SensorIMX::startExposure(const TExposureOptions& options)
{
    // A continuous run keeps the window it gave the camera.
    if (!streaming())
        setFullFrameCameraSubframe();
    return Sensor::startExposure(options);
}

// A single packet-request entry, sent as an extended request with an answer of any length
// accepted.
IPromisePtr SensorIMX::packetRequestOne()
{
    return request(
        PacketRequestExt, High, "Sensor::PacketRequestOne",
        [&](Message& m) {
            auto body = m.getTypedBody<V2::PacketRequestExtRequestBody>();
            if (!body)
                fail("Message had no body");
            body->setPacketList({V2::TPacketRequest(0, 1)});
        },
        nullptr, c_answerOfAnyLength);
}

// Before the abort, unless this sensor is downloading, it refreshes the camera status. If the
// status shows an image ready to download, it sends a one-packet request and waits for it.
IPromisePtr SensorIMX::abortExposure()
{
    ICameraLink& camera = getCamera();
    // While this sensor's image downloads, the camera has handed it out already.
    const bool downloading = m_downloading.load();
    if (IPromisePtr status = downloading ? nullptr : camera.queryStatus()) {
        status->wait();
        status->release();
    }
    // While downloading, the status is neither refreshed nor read.
    if (!downloading && camera.getStatus().mainSensorState == ReadyToDownload) {
        if (IPromisePtr one = packetRequestOne()) {
            one->wait();
            one->release();
        }
    }
    return Sensor::abortExposure();
}

// Sends nothing in this class; the V3 generations return sendDisconnect.
IPromisePtr SensorIMX::disconnect()
{
    return nullptr;
}

IPromisePtr SensorIMX::sendDisconnect()
{
    return request(Disconnect, Medium, "Disconnect", nullptr, nullptr, c_answerOfAnyLength);
}

// Waits for the disconnect promise and releases it. Any exception is swallowed, so destructors may
// call this.
void SensorIMX::disconnectAndWait() noexcept
{
    try {
        if (IPromisePtr promise = disconnect()) {
            promise->wait();
            promise->release();
        }
    } catch (...) {
        // A camera already gone cannot be told.
    }
}

// ---- Image channels ---------------------------------------------------------

bool SensorIMX::sendImgChConfig()
{
    // Only a CommExt can give the channel addresses and write raw bytes; otherwise false is
    // returned and nothing is sent.
    auto* comm = dynamic_cast<CommExt*>(&getComm());
    if (comm == nullptr)
        return false;
    V1::SetImageChannelsBody body;
    comm->getImgChannels(body.nic1_ip, body.nic1_port1, body.nic1_port2, body.nic2_ip, body.nic2_port1,
                         body.nic2_port2);
    V1::RequestHeaderBody header;
    header.setSoh(static_cast<uint8_t>(Cmd));
    header.setBodyType(static_cast<uint8_t>(SetImageChannels));
    header.setHeaderType(static_cast<uint8_t>(V1Request));
    header.setFooterType(static_cast<uint8_t>(comm->getFooterType()));
    header.setSensorId(m_sensorId);
    header.setBodyLength(sizeof(body));
    // Header, body and a zero pad byte: 26 bytes.
    std::array<uint8_t, V1::RequestHeaderBody::c_length + sizeof(V1::SetImageChannelsBody) + 1> frame{};
    const IOBufferPtr head = header.getBuffer();
    // The header buffer is copied up to the fixed header length, then the body follows; the last
    // byte stays zero.
    std::memcpy(frame.data(), head->data, std::min(head->length, size_t(V1::RequestHeaderBody::c_length)));
    std::memcpy(frame.data() + V1::RequestHeaderBody::c_length, &body, sizeof(body));
    const EndpointPtr endpoint = getCamera().getEndpoint();
    // False when the camera has no endpoint or the raw write fails.
    return endpoint && comm->writeRaw(frame.data(), frame.size(), endpoint);
}

// ---- Initialisation ---------------------------------------------------------

void SensorIMX::initialize()
{
    // Info comes first because the injector flag below is read from it.
    initStep(queryInfo(), "Could not query Sensor information");
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        // Bit 1 of the info flag: a flag of 2 or 3 turns padding on, and 0 or 1 leaves it off.
        m_supportsInjector = (m_values.info.flag >> 1) & 1u;
    }
    initStep(querySubframe(), "Could not query Sensor subframe details");

    // Optional answers: their failures are logged and initialisation goes on.
    const auto warnUnlessUnsupported = [this](int severity, const std::string& what) {
        // FeatureNotSupported stays silent; any other failure is logged with its hex code and
        // text.
        return [this, severity, what](EStatusCode code, const std::string& text) {
            if (code != FeatureNotSupported)
                log(severity, what + " (" + hex(code) + "): " + text);
        };
    };
    handlePromise(querySetting(UseOverscan),
                  warnUnlessUnsupported(logging::eWARN, "Failed to retrieve state of overscan use flag from camera"));
    // Sets the full-frame camera subframe for the overscan state known at this point.
    setFullFrameCameraSubframe();
    // Until the application picks a window it gets the whole optical area: an
    // all-zero one would ask for no line at all.
    TSubframe visible;
    visible.width = int(getWidth());
    visible.height = int(getHeight());
    visible.binX = 1;
    visible.binY = 1;
    setUserSubframe(visible);
    ICameraLink& camera = getCamera();
    handlePromise(camera.queryCapability(ICamera::eSupportsOnChipBinning),
                  warnUnlessUnsupported(logging::eWARN, "Failed to retrieve state of on-chip binning support from camera"));
    // The fibre result decides whether the channel set-up is sent and the stream processor is
    // made; a failed check is logged as an error.
    const bool fibre = handlePromise(camera.queryCapability(ICamera::eSupportsFibreXferProtocol),
                                     [this](EStatusCode code, const std::string& text) {
                                         log(logging::eERRORL1,
                                             "Failed to confirm fibre xfer support with camera (" + hex(code) +
                                                 "): " + text);
                                     });
    if (fibre) {
        sendImgChConfig();
        if (!makeImageProcessor())
            log(logging::eFATAL, "Failed to create Image Processor. Images cannot be downloaded.");
    }
}

// ---- Download -----------------------------------------------------------------

bool SensorIMX::makeImageProcessor()
{
    // Made once under the mutex and kept, so later calls return true at once. Returns false only
    // if construction throws a std::exception.
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    if (!m_streamProcessor) {
        try {
            auto processor = std::make_shared<ImageProcessorStream>(*this, getCamera(), getComm());
            // Packets per line come from the generation class.
            processor->setPacketsPerLine(static_cast<uint8_t>(getPacketsPerLine()));
            // The two frame buffers come with the first download's record, so a
            // camera that never downloads holds no frame-sized memory.
            m_streamProcessor = processor;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<ImageProcessorStream> SensorIMX::getStreamProcessor()
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_streamProcessor;
}

// After the base stores the announced packets, an extended answer also sets the stream processor's
// expected count and size. A failed processor is logged, but the answer still counts as handled.
bool SensorIMX::onSetSubframe(const Message& response, const EndpointPtr& sender)
{
    const bool handled = Sensor::onSetSubframe(response, sender);
    const auto body = response.getTypedBody<V2::SetSubframeResponseBody>();
    if (!handled || !body)
        return handled;
    if (makeImageProcessor()) {
        const std::shared_ptr<ImageProcessorStream> processor = getStreamProcessor();
        processor->setExpectedPacketCount(body->getPacketCount());
        processor->setPacketSize(body->getPacketSize());
    } else {
        log(logging::eFATAL, "Failed to create image processor. Images cannot be downloaded.");
    }
    return true;
}

// Replaces the base download: the same stream processor serves every image and is loaded with the
// record, the message context and the padding before reset.
void SensorIMX::receiveImage(const IImageMetadataPtr& metadata, const MessageContextPtr& context,
                             const LostAnswer* lost)
{
    (void)dynamic_cast<CommExt&>(getComm()); // streaming needs raw access: std::bad_cast otherwise
    if (!makeImageProcessor()) {
        const std::string text = "No image processor in place to receive image after successful call to StartDownload.";
        log(logging::eFATAL, text);
        throw std::runtime_error(text);
    }
    const std::shared_ptr<ImageProcessorStream> processor = getStreamProcessor();
    processor->setImageMetadata(metadata);
    processor->setPacket(context);
    processor->setInjectorPadding(getInjectorPadding());
    processor->reset();
    // Caches the image the processor holds after reset, which this download fills.
    cache(&Values::image, processor->getImage());
    bool streamed = false;
    IImageAlgorithmList chain;
    {
        // Stream state and chain are read together under the mutex, so an endStream cannot change
        // one without the other.
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        streamed = m_streaming;
        chain = m_streamChain;
    }
    if (streamed) {
        // The camera read the window: every line is wanted, but not the packets past a narrow line's end.
        processor->skipEmptyPackets(getLineOffset());
    } else {
        // The camera reads every line; only the user's are asked for.
        const TSubframe camera = getCameraSubframe();
        const TSubframe user = getUserSubframe();
        // The rows asked for start at the camera top plus the user top in sensor rows. Camera top
        // 20, user top 10, binY 2 and height 100 give 200 rows from row 40.
        processor->softwareSubframe(static_cast<uint32_t>(camera.top + user.top * user.binY),
                                    static_cast<uint32_t>(user.height * user.binY));
        // Outside a stream the chain comes from getPostProcessing, not from the stream chain.
        chain = getPostProcessing(*this);
    }
    prepareDownload(*processor, chain, lost);
    const DownloadMark downloading(*this);
    // The download request goes out before reception starts, with the download mark held for both.
    processor->sendMessage();
    processor->receivePackets();
}

} // namespace kv
