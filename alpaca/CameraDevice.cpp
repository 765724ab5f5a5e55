#include "CameraDevice.h"

#include "AlpacaError.h"
#include "ImageEncoding.h"

#include "capture/ImagePlanes.h"
#include "capture/PngPreview.h"
#include "client/Await.h"
#include "client/CameraFacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace kvalpaca {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto c_historyLength = std::chrono::hours(1);
// How long after its end an exposure may still turn up ReadyToDownload.
constexpr double c_readoutGrace = 60.0;
// The longest side of a preview.
constexpr uint32_t c_previewSide = 1024;

// "2024-05-01T21:04:05.123" (UTC), the form FITS dates take.
std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

[[noreturn]] void refused(const std::string& what, const kvclient::Outcome& outcome)
{
    throw AlpacaError(AlpacaErrors::DriverError, kvclient::failureText(what, outcome));
}

CameraState stateDuringExposure(kv::ISensor::Status status)
{
    switch (status) {
    case kv::ISensor::Exposing:
        return CameraState::Exposing;
    case kv::ISensor::DoShutterClose:
    case kv::ISensor::Reading:
    case kv::ISensor::ReadyToDownload:
        return CameraState::Reading;
    default:
        return CameraState::Waiting;
    }
}

// The raster mirrored on its diagonal.
kvcapture::PngPreview::Raster transposed(const kvcapture::PngPreview::Raster& in)
{
    kvcapture::PngPreview::Raster out;
    out.width = in.height;
    out.height = in.width;
    out.channels = in.channels;
    out.pixels.resize(in.pixels.size());
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (uint32_t c = 0; c < in.channels; ++c)
                out.pixels[(static_cast<size_t>(x) * out.width + y) * in.channels + c] =
                    in.pixels[(static_cast<size_t>(y) * in.width + x) * in.channels + c];
    return out;
}

} // namespace

std::string awayText(const CameraSnapshot& snapshot)
{
    std::string since;
    if (snapshot.awaySinceMicroseconds) {
        const std::time_t seconds = static_cast<std::time_t>(snapshot.awaySinceMicroseconds / 1000000);
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        char text[48];
        std::snprintf(text, sizeof text, " since %02d:%02d:%02d UTC", tm.tm_hour, tm.tm_min, tm.tm_sec);
        since = text;
    }
    return "The camera has not answered" + since + "; the server uses it again as soon as it answers";
}

CameraDevice::CameraDevice(kv::ICameraPtr camera, std::string address, Timing timing)
    : m_camera(camera), m_address(std::move(address)), m_timing(timing)
{
}

CameraDevice::~CameraDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_poller.joinable())
        m_poller.join();
    if (m_worker.joinable())
        m_worker.join();
    if (m_sensor)
        kv::setPresenceCallback(m_camera, nullptr, nullptr);
}

void CameraDevice::start()
{
    if (!m_camera->initialize())
        throw std::runtime_error("the camera did not initialise");
    m_sensor = m_camera->getSensor(0);
    if (!m_sensor)
        throw std::runtime_error("the camera reports no sensor");
    readFacts();
    kv::setPresenceCallback(m_camera, &CameraDevice::presenceEvent, this);
    pollOnce();
    m_poller = std::thread([this] { pollLoop(); });
    m_worker = std::thread([this] { exposureLoop(); });
}

void CameraDevice::readFacts()
{
    CameraFacts& f = m_facts;
    const kv::ISensor::Info info = m_sensor->getInfo();
    const kv::ICamera::Info identity = m_camera->getInfo();
    f.model = kvclient::cameraModelName(identity.model);
    f.serial = kvclient::cameraSerial(m_camera);
    f.address = m_address;
    f.firmware = identity.firmwareRevision;
    f.sensorName = kvclient::sensorModelName(info.model);
    f.width = static_cast<int32_t>(info.pixelsX);
    f.height = static_cast<int32_t>(info.pixelsY);
    f.pixelSizeX = info.pixelSizeX;
    f.pixelSizeY = info.pixelSizeY;
    f.maxBinX = std::max<int32_t>(1, static_cast<int32_t>(info.maxBinX));
    f.maxBinY = std::max<int32_t>(1, static_cast<int32_t>(info.maxBinY));
    f.colour = info.filterType == kv::Color;
    f.exposureMin = std::max(0.0, static_cast<double>(info.minExposureDuration));
    f.exposureResolution = std::max(0.0, static_cast<double>(info.exposurePrecision));
    f.exposureMax = 3600.0;
    // The capability table leaves the cooler of some models out: the cooler the library made says more.
    kv::ITECPtr tec = m_camera->getTEC();
    f.hasCooler = tec != nullptr;
    f.hasCoolerPower = f.hasCooler;
    f.hasHeatSink = f.hasCooler || m_camera->getCapability(kv::ICamera::eSupportsHeatSinkTemp);
    f.hasShutter = m_camera->getCapability(kv::ICamera::eSupportsShutter);
    f.hasGuidePort = m_camera->getCapability(kv::ICamera::eSupportsGuidePort);
    if (info.minCoolerSetpoint < info.maxCoolerSetpoint) {
        f.setpointMin = info.minCoolerSetpoint;
        f.setpointMax = info.maxCoolerSetpoint;
    }
    if (kvclient::settle(m_sensor->queryCalibration()) && m_sensor->getCalibration().eGain > 0.0f)
        f.electronsPerAdu = m_sensor->getCalibration().eGain;
    f.readoutModes = kvclient::readoutModes(m_sensor);
    if (f.readoutModes.empty())
        f.readoutModes.push_back("Default");
    f.gains = kvclient::adjustableGains(m_sensor, kv::ISensor::eAdjustableADCGain0);
    f.gainsAsRange = !f.gains.empty();
    for (size_t i = 1; i < f.gains.size(); ++i)
        if (f.gains[i] != f.gains[i - 1] + 1)
            f.gainsAsRange = false;

    if (!f.gains.empty()) {
        f.defaultGain = f.gains.front();
        if (kvclient::settle(m_sensor->querySetting(kv::ISensor::AnalogGain0)))
            f.defaultGain = m_sensor->getSetting(kv::ISensor::AnalogGain0);
    }

    // Whether the sensor bins its axes differently: asked once, with the
    // whole sensor binned 1 x 2, then set back.
    if (f.maxBinY >= 2) {
        kv::TSubframe probe;
        probe.width = f.width;
        probe.height = f.height / 2;
        probe.binX = 1;
        probe.binY = 2;
        f.asymmetricBin = static_cast<bool>(kvclient::settle(m_sensor->setSubframe(probe)));
    }
    kv::TSubframe whole;
    whole.width = f.width;
    whole.height = f.height;
    kvclient::settle(m_sensor->setSubframe(whole));

    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.settings.numX = f.width;
    m_snapshot.settings.numY = f.height;
    if (tec) {
        m_snapshot.coolerOn = tec->getEnabled();
        m_snapshot.setpoint = tec->getSetpoint();
    }
}

CameraSnapshot CameraDevice::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CameraSnapshot s = m_snapshot;
    if (s.state == CameraState::Exposing && m_exposureDuration > 0.0) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_exposureStarted).count();
        s.percentCompleted = std::min(99.0, 100.0 * elapsed / m_exposureDuration);
    }
    const auto now = Clock::now();
    s.pulseGuiding = now < m_pulseEnds[0] || now < m_pulseEnds[1];
    if (s.away)
        s.state = CameraState::Error;
    return s;
}

bool CameraDevice::pulseGuiding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = Clock::now();
    return now < m_pulseEnds[0] || now < m_pulseEnds[1];
}

std::vector<CoolerSample> CameraDevice::history() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = Clock::now();
    std::vector<CoolerSample> samples;
    samples.reserve(m_history.size());
    for (const auto& [when, sample] : m_history) {
        CoolerSample s = sample;
        s.secondsAgo = std::chrono::duration<double>(now - when).count();
        samples.push_back(s);
    }
    return samples;
}

std::shared_ptr<const std::vector<unsigned char>> CameraDevice::preview(uint64_t& imageNumber)
{
    std::shared_ptr<const CapturedImage> image = snapshot().image;
    std::lock_guard<std::mutex> lock(m_previewMutex);
    if (!image) {
        imageNumber = 0;
        return nullptr;
    }
    if (!m_preview || m_previewNumber != image->number) {
        // The image kept column after column is its mirror on the diagonal kept row after row:
        // rendered so, then the small preview turned back.
        kvcapture::ImagePlanes planes;
        planes.pixels = image->pixels.get();
        planes.width = image->height;
        planes.height = image->width;
        planes.layers = image->layers;
        std::optional<std::string> bayer = image->bayer;
        if (bayer && bayer->size() == 4)
            std::swap((*bayer)[1], (*bayer)[2]);
        m_preview = std::make_shared<const std::vector<unsigned char>>(
            kvcapture::PngPreview::encode(transposed(kvcapture::PngPreview::render(planes, bayer, c_previewSide))));
        m_previewNumber = image->number;
    }
    imageNumber = m_previewNumber;
    return m_preview;
}

void CameraDevice::requireConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_snapshot.connected)
        throw AlpacaError(AlpacaErrors::NotConnected, "The camera is not connected");
}

void CameraDevice::requireIdle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exposurePending)
        throw AlpacaError(AlpacaErrors::InvalidOperation, "An exposure is running");
}

void CameraDevice::requireAnswering() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_snapshot.away)
        throw AlpacaError(AlpacaErrors::DriverError, awayText(m_snapshot));
}

void CameraDevice::presenceEvent(kv::ICamera*, kv::EPresenceEvent event, const kv::TPresence& presence,
                                 void* context)
{
    static_cast<CameraDevice*>(context)->onPresence(event, presence);
}

void CameraDevice::onPresence(kv::EPresenceEvent event, const kv::TPresence& presence)
{
    // Runs on whichever thread's exchange noticed it, with no lock of the library held.
    const bool rebootSettled = event == kv::CameraRebooted || event == kv::CameraRestored ||
                               event == kv::CameraRestoreFailed;
    bool coolerOn = false;
    float coolerSetpoint = 0.0f;
    kv::ITECPtr tec = rebootSettled ? m_camera->getTEC() : nullptr;
    if (tec) {
        // The library's record: the rebooted camera's real cooler, or what it set again.
        coolerOn = tec->getEnabled();
        coolerSetpoint = tec->getSetpoint();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.away = !presence.answering;
    m_snapshot.awaySinceMicroseconds = presence.awaySinceMicroseconds;
    m_snapshot.reboots = presence.reboots;
    m_snapshot.presence = presence.detail;
    if (event == kv::CameraAway)
        failExposure("The camera stopped answering during the exposure");
    else if (event == kv::CameraRebooted)
        failExposure("The camera rebooted during the exposure");
    if (tec) {
        m_snapshot.coolerOn = coolerOn;
        // A set-point chosen with the cooler off waits in the record for the cooler.
        if (coolerOn) {
            m_snapshot.setpoint = coolerSetpoint;
            m_snapshot.setpointSet = true;
        }
    }
    if (event == kv::CameraRestoreFailed)
        m_snapshot.lastProblem = presence.detail;
}

void CameraDevice::failExposure(const std::string& why)
{
    // A download under way fails by itself and says why.
    if (!m_exposurePending || m_snapshot.state == CameraState::Download)
        return;
    m_exposurePending = false;
    m_abandoned = true;
    m_snapshot.state = CameraState::Error;
    m_snapshot.imageReady = false;
    m_snapshot.lastProblem = why;
    m_wake.notify_all();
}

void CameraDevice::setConnected(bool connected)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.connected = connected;
}

void CameraDevice::setBin(bool x, int32_t value)
{
    requireConnected();
    const int32_t most = x ? m_facts.maxBinX : m_facts.maxBinY;
    if (value < 1 || value > most)
        throw AlpacaError(AlpacaErrors::InvalidValue, std::string(x ? "BinX" : "BinY") + " " + std::to_string(value) +
                                                          " is outside 1 to " + std::to_string(most));
    std::lock_guard<std::mutex> lock(m_mutex);
    (x ? m_snapshot.settings.binX : m_snapshot.settings.binY) = value;
}

void CameraDevice::setSubframe(char which, int32_t value)
{
    requireConnected();
    const bool size = which == 'w' || which == 'h';
    if (size ? value < 1 : value < 0)
        throw AlpacaError(AlpacaErrors::InvalidValue,
                          std::to_string(value) + (size ? " pixels is no subframe size" : " is no subframe start"));
    std::lock_guard<std::mutex> lock(m_mutex);
    ExposureSettings& s = m_snapshot.settings;
    (which == 'x' ? s.startX : which == 'y' ? s.startY : which == 'w' ? s.numX : s.numY) = value;
}

void CameraDevice::setReadoutMode(int32_t mode)
{
    requireConnected();
    if (mode < 0 || static_cast<size_t>(mode) >= m_facts.readoutModes.size())
        throw AlpacaError(AlpacaErrors::InvalidValue, "There is no readout mode " + std::to_string(mode) + " (0 to " +
                                                          std::to_string(m_facts.readoutModes.size() - 1) + ")");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.settings.readoutMode = mode;
}

void CameraDevice::setGainIndexOrValue(int32_t value)
{
    requireConnected();
    const auto& gains = m_facts.gains;
    if (gains.empty())
        throw AlpacaError(AlpacaErrors::NotImplemented, "The sensor's gain is not adjustable");
    int gain = 0;
    if (m_facts.gainsAsRange) {
        if (value < gains.front() || value > gains.back())
            throw AlpacaError(AlpacaErrors::InvalidValue, "Gain " + std::to_string(value) + " is outside " +
                                                              std::to_string(gains.front()) + " to " +
                                                              std::to_string(gains.back()));
        gain = value;
    } else {
        if (value < 0 || static_cast<size_t>(value) >= gains.size())
            throw AlpacaError(AlpacaErrors::InvalidValue, "There is no gain " + std::to_string(value) + " (0 to " +
                                                              std::to_string(gains.size() - 1) + ")");
        gain = gains[static_cast<size_t>(value)];
    }
    requireIdle();
    requireAnswering();
    {
        std::lock_guard<std::mutex> write(m_writeMutex);
        const auto outcome = kvclient::settle(m_sensor->setSetting(kv::ISensor::AnalogGain0, gain));
        if (!outcome)
            refused("Setting the gain", outcome);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.settings.gain = gain;
}

void CameraDevice::setImageLayer(uint32_t layer)
{
    requireConnected();
    if (layer > 1)
        throw AlpacaError(AlpacaErrors::InvalidValue, "An image has layers 0 and 1, not " + std::to_string(layer));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.settings.imageLayer = layer;
}

void CameraDevice::applyCooler(bool on, double setpoint)
{
    std::lock_guard<std::mutex> write(m_writeMutex);
    const auto outcome = kvclient::settle(m_camera->getTEC()->setState(on, static_cast<float>(setpoint)));
    if (!outcome)
        refused("Setting the cooler", outcome);
}

void CameraDevice::setCooler(bool on)
{
    requireConnected();
    if (!m_facts.hasCooler)
        throw AlpacaError(AlpacaErrors::NotImplemented, "The camera has no cooler");
    double setpoint = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        setpoint = m_snapshot.setpoint;
    }
    requireAnswering();
    applyCooler(on, setpoint);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.coolerOn = on;
}

void CameraDevice::setSetpoint(double celsius)
{
    requireConnected();
    if (!m_facts.hasCooler)
        throw AlpacaError(AlpacaErrors::NotImplemented, "The camera has no cooler");
    if (!(celsius >= m_facts.setpointMin && celsius <= m_facts.setpointMax)) {
        char text[120];
        std::snprintf(text, sizeof text, "The cooler takes set-points from %.0f to %.0f C, not %g", m_facts.setpointMin,
                      m_facts.setpointMax, celsius);
        throw AlpacaError(AlpacaErrors::InvalidValue, text);
    }
    bool on = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        on = m_snapshot.coolerOn;
    }
    // With the cooler off the set-point waits for it to be switched on.
    if (on) {
        requireAnswering();
        applyCooler(true, celsius);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.setpoint = celsius;
    m_snapshot.setpointSet = true;
}

void CameraDevice::startExposure(double duration, bool light)
{
    requireConnected();
    if (!(duration >= 0.0) || duration < m_facts.exposureMin || duration > m_facts.exposureMax) {
        char text[120];
        std::snprintf(text, sizeof text, "An exposure of %g s is outside %g to %g s", duration, m_facts.exposureMin,
                      m_facts.exposureMax);
        throw AlpacaError(AlpacaErrors::InvalidValue, text);
    }
    ExposureSettings s;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_exposurePending)
            throw AlpacaError(AlpacaErrors::InvalidOperation, "An exposure is running");
        s = m_snapshot.settings;
    }
    if (s.binX != s.binY && !m_facts.asymmetricBin)
        throw AlpacaError(AlpacaErrors::InvalidValue, "The sensor bins both axes alike; BinX is " +
                                                          std::to_string(s.binX) + ", BinY " + std::to_string(s.binY));
    const int32_t columns = m_facts.width / s.binX;
    const int32_t rows = m_facts.height / s.binY;
    if (s.startX + s.numX > columns || s.startY + s.numY > rows) {
        throw AlpacaError(AlpacaErrors::InvalidValue,
                          "The subframe (" + std::to_string(s.startX) + ", " + std::to_string(s.startY) + ") " +
                              std::to_string(s.numX) + " x " + std::to_string(s.numY) + " reaches past the " +
                              std::to_string(columns) + " x " + std::to_string(rows) + " pixels binned " +
                              std::to_string(s.binX) + " x " + std::to_string(s.binY));
    }
    requireAnswering();
    {
        std::lock_guard<std::mutex> write(m_writeMutex);
        bool abandoned = false;
        {
            // Another client may have started one meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_exposurePending)
                throw AlpacaError(AlpacaErrors::InvalidOperation, "An exposure is running");
            abandoned = m_abandoned;
        }
        // The exposure given up while the camera was away may still run there (a link that came back):
        // the camera would refuse the next one as busy.
        if (abandoned)
            kvclient::settle(m_sensor->abortExposure());
        kv::TSubframe window;
        window.left = s.startX;
        window.top = s.startY;
        window.width = s.numX;
        window.height = s.numY;
        window.binX = s.binX;
        window.binY = s.binY;
        auto outcome = kvclient::settle(m_sensor->setSubframe(window));
        if (!outcome)
            refused("Setting the subframe", outcome);
        kv::TExposureOptions options;
        options.duration = static_cast<float>(duration);
        options.readoutMode = static_cast<uint32_t>(s.readoutMode);
        options.binX = static_cast<char>(s.binX);
        options.binY = static_cast<char>(s.binY);
        options.isLightFrame = light;
        outcome = kvclient::settle(m_sensor->startExposure(options));
        if (!outcome)
            refused("Starting the exposure", outcome);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exposurePending = true;
        m_abortRequested = false;
        m_abandoned = false;
        m_exposureDuration = duration;
        m_exposureLight = light;
        m_exposureStarted = Clock::now();
        m_snapshot.state = CameraState::Waiting;
        m_snapshot.imageReady = false;
        m_snapshot.percentCompleted = 0.0;
        m_snapshot.lastExposureStart = utcNow();
        m_snapshot.lastProblem.clear();
    }
    m_wake.notify_all();
}

void CameraDevice::abortExposure()
{
    requireConnected();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing to abort, or the image is already on its way.
        if (!m_exposurePending || m_snapshot.state == CameraState::Download)
            return;
        m_abortRequested = true;
    }
    std::lock_guard<std::mutex> write(m_writeMutex);
    const auto outcome = kvclient::settle(m_sensor->abortExposure());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (outcome) {
            m_exposurePending = false;
            m_snapshot.state = CameraState::Idle;
        }
    }
    m_wake.notify_all();
    if (!outcome)
        refused("Aborting the exposure", outcome);
}

void CameraDevice::pulseGuide(int direction, int32_t milliseconds)
{
    requireConnected();
    if (!m_facts.hasGuidePort)
        throw AlpacaError(AlpacaErrors::NotImplemented, "The camera has no guide port");
    if (direction < 0 || direction > 3)
        throw AlpacaError(AlpacaErrors::InvalidValue, "There is no guide direction " + std::to_string(direction));
    if (milliseconds < 0 || milliseconds > 3600000)
        throw AlpacaError(AlpacaErrors::InvalidValue,
                          "A guide pulse of " + std::to_string(milliseconds) + " ms is outside 0 to 3600000 ms");
    requireAnswering();
    // Not behind the writes: a guider's pulse goes out while another client exposes.
    const auto outcome = kvclient::settle(m_camera->pulseGuide(static_cast<kv::EPulseGuideDirection>(direction),
                                                               static_cast<uint32_t>(milliseconds), false));
    if (!outcome)
        refused("The guide pulse", outcome);
    std::lock_guard<std::mutex> lock(m_mutex);
    // North and south move the Y axis, east and west the X axis.
    m_pulseEnds[direction <= 1 ? 1 : 0] = Clock::now() + std::chrono::milliseconds(milliseconds);
}

void CameraDevice::pollOnce()
{
    const auto outcome = kvclient::settle(m_camera->queryStatus());
    const kv::ICamera::Status status = m_camera->getStatus();
    kv::TPresence presence;
    const bool known = kv::getPresence(m_camera, presence);
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.answering = outcome.ok;
    if (known) {
        m_snapshot.away = !presence.answering;
        m_snapshot.awaySinceMicroseconds = presence.awaySinceMicroseconds;
    }
    if (m_snapshot.away)
        failExposure("The camera stopped answering during the exposure");
    if (!outcome.ok) {
        // A failed exposure's reason stays until the next exposure.
        if (m_snapshot.state != CameraState::Error)
            m_snapshot.lastProblem = kvclient::failureText("The status query", outcome);
        return;
    }
    m_snapshot.sensorState = status.mainSensorState;
    m_snapshot.ccdTemperature = status.sensorTemperature;
    // The camera's percentage can stray past 100 by its scaling.
    m_snapshot.coolerPower = std::clamp(static_cast<double>(status.coolerPower), 0.0, 100.0);
    m_snapshot.heatSinkTemperature = status.heatSinkTemperature;
    m_snapshot.pulseGuideBits = status.pulseGuideStatus;
    if (m_exposurePending && m_snapshot.state != CameraState::Download)
        m_snapshot.state = stateDuringExposure(status.mainSensorState);
    if (now - m_lastSample >= m_timing.historySpacing || m_history.empty()) {
        m_lastSample = now;
        CoolerSample sample;
        sample.ccdTemperature = status.sensorTemperature;
        sample.coolerPower = m_snapshot.coolerPower;
        sample.setpoint = m_snapshot.setpoint;
        sample.coolerOn = m_snapshot.coolerOn;
        m_history.emplace_back(now, sample);
        while (!m_history.empty() && now - m_history.front().first > c_historyLength)
            m_history.pop_front();
    }
}

void CameraDevice::pollLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, m_timing.poll);
        if (m_stopping)
            break;
        lock.unlock();
        pollOnce();
        lock.lock();
    }
}

void CameraDevice::exposureLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait(lock, [this] { return m_stopping || m_exposurePending; });
        if (m_stopping)
            break;
        lock.unlock();
        follow();
        lock.lock();
    }
}

void CameraDevice::follow()
{
    // Until the camera has the image, or the exposure is aborted.
    for (;;) {
        double elapsed = 0.0;
        double duration = 0.0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopping || !m_exposurePending || m_abortRequested)
                return;
            elapsed = std::chrono::duration<double>(Clock::now() - m_exposureStarted).count();
            duration = m_exposureDuration;
        }
        pollOnce();
        kv::ISensor::Status state = kv::ISensor::InvalidSensorState;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            state = m_snapshot.sensorState;
        }
        if (state == kv::ISensor::ReadyToDownload)
            break;
        if (elapsed > duration + c_readoutGrace) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_exposurePending = false;
            m_snapshot.state = CameraState::Error;
            m_snapshot.lastProblem = "The camera ended the exposure without an image";
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, m_timing.exposurePoll);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_abortRequested || !m_exposurePending)
            return;
        m_snapshot.state = CameraState::Download;
    }
    auto image = std::make_shared<CapturedImage>();
    std::string problem;
    const auto outcome = kvclient::settle(m_sensor->startDownload());
    if (!outcome) {
        problem = kvclient::failureText("Downloading the image", outcome);
    } else if (kv::IImagePtr downloaded = m_sensor->getImage()) {
        try {
            const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(downloaded);
            image->width = planes.width;
            image->height = planes.height;
            image->layers = planes.layers;
            image->pixels.reset(new uint16_t[planes.planeSize() * planes.layers]);
            for (uint32_t layer = 0; layer < planes.layers; ++layer)
                copyColumns(planes.plane(layer), planes.width, planes.height,
                            image->pixels.get() + planes.planeSize() * layer);
            if (m_facts.colour)
                image->bayer = "RGGB";
        } catch (const std::exception& e) {
            problem = std::string("The image does not fit its record: ") + e.what();
        }
    } else {
        problem = "Downloading the image failed: the sensor holds no image";
    }
    // The image this one replaces is let go after the lock (freeing a frame takes milliseconds),
    // unless a reader still holds it.
    std::shared_ptr<const CapturedImage> replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exposurePending = false;
    if (!problem.empty()) {
        m_snapshot.state = CameraState::Error;
        m_snapshot.lastProblem = problem;
        return;
    }
    image->number = ++m_snapshot.imageNumber;
    replaced = std::move(m_snapshot.image);
    m_snapshot.image = std::move(image);
    m_snapshot.imageReady = true;
    m_snapshot.state = CameraState::Idle;
    m_snapshot.percentCompleted = 100.0;
    m_snapshot.lastExposureDuration = m_exposureDuration;
}

} // namespace kvalpaca
