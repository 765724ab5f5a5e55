#include "firmware/VirtualSensor.h"

#include <algorithm>
#include <cmath>

namespace kvsim {

using kv::ISensor;

namespace {

struct SettingRule {
    uint32_t min;
    uint32_t max;
    uint16_t initial;
};

// Range and power-on value of every hardware setting.
SettingRule ruleOf(uint32_t setting, const SensorConfig& config)
{
    switch (setting) {
    case ISensor::RBIPreflashDuration: return {0, 65535, 400};
    case ISensor::RBIPreflashFlushCount: return {0, 20, 3};
    case ISensor::FanSpeed: return {0, 100, 100};
    case ISensor::AutoFanMode: return {0, 1, 1};
    case ISensor::EnableStatusLED: return {0, 1, 1};
    case ISensor::PartialExposureLength: return {1, 65535, 1};
    case ISensor::AnalogGain0: return {0, 65535, static_cast<uint16_t>(config.defaultGain0)};
    case ISensor::AnalogGain1: return {0, 65535, static_cast<uint16_t>(config.defaultGain1)};
    default: return {0, 1, 0};
    }
}

const std::vector<int>* gainsOf(uint32_t setting, const SensorConfig& config)
{
    if (setting == ISensor::AnalogGain0)
        return &config.adjustableGains0;
    if (setting == ISensor::AnalogGain1)
        return &config.adjustableGains1;
    return nullptr;
}

// Per flush of the RBI pre-flash.
constexpr auto c_flushTime = std::chrono::milliseconds(10);
constexpr auto c_minReadout = std::chrono::milliseconds(1);

} // namespace

VirtualSensor::VirtualSensor(uint8_t id, const SensorConfig& config, Duration shutterMove)
    : m_id(id), m_config(config), m_shutterMove(shutterMove), m_calibration(config.calibration)
{
    for (uint32_t s = 0; s < ISensor::SettingCount; ++s)
        m_settings[s] = ruleOf(s, config).initial;
    m_readoutX = config.pixelsX;
    m_readoutY = config.pixelsY;
    m_subframe.width = config.pixelsX;
    m_subframe.height = config.pixelsY;
}

void VirtualSensor::setReadout(uint16_t width, uint16_t height)
{
    m_readoutX = width;
    m_readoutY = height;
    m_subframe = SubframeRecord();
    m_subframe.width = width;
    m_subframe.height = height;
}

kv::EStatusCode VirtualSensor::getSetting(uint32_t setting, uint16_t& value) const
{
    const auto it = m_settings.find(setting);
    if (it == m_settings.end())
        return kv::InvalidParameter;
    value = it->second;
    return kv::Success;
}

kv::EStatusCode VirtualSensor::setSetting(uint32_t setting, uint32_t value, TimePoint now)
{
    if (m_settings.find(setting) == m_settings.end())
        return kv::InvalidParameter;
    const SettingRule rule = ruleOf(setting, m_config);
    if (value < rule.min || value > rule.max)
        return kv::InvalidParameter;
    if (const auto* gains = gainsOf(setting, m_config)) {
        if (!gains->empty() && std::find(gains->begin(), gains->end(), static_cast<int>(value)) == gains->end())
            return kv::InvalidParameter;
    }
    if (busy(now))
        return kv::DeviceBusy;
    m_settings[setting] = static_cast<uint16_t>(value);
    return kv::Success;
}

kv::EStatusCode VirtualSensor::getCalibration(ISensor::Calibration& calibration) const
{
    if (!m_config.legacyCalibration)
        return kv::FeatureNotSupported;
    calibration = m_calibration;
    return kv::Success;
}

kv::EStatusCode VirtualSensor::setCalibration(const ISensor::Calibration& calibration, bool persist, TimePoint now)
{
    if (!m_config.legacyCalibration)
        return kv::FeatureNotSupported;
    if (calibration.channelsInUse > 4)
        return kv::InvalidParameter;
    if (busy(now))
        return kv::DeviceBusy;
    m_calibration = calibration;
    m_calibrationPersisted = persist;
    return kv::Success;
}

kv::EStatusCode VirtualSensor::getCalibration(uint32_t key, uint32_t subKey, uint32_t& value) const
{
    if (key >= ISensor::CalibrationCount || subKey >= c_subKeys)
        return kv::InvalidParameter;
    value = 0;
    const auto byKey = m_calibrationByKey.find(key);
    if (byKey != m_calibrationByKey.end()) {
        const auto bySub = byKey->second.find(subKey);
        if (bySub != byKey->second.end())
            value = bySub->second;
    }
    return kv::Success;
}

kv::EStatusCode VirtualSensor::setCalibration(uint32_t key, uint32_t subKey, uint32_t value, TimePoint now)
{
    if (key >= ISensor::CalibrationCount || subKey >= c_subKeys)
        return kv::InvalidParameter;
    if (busy(now))
        return kv::DeviceBusy;
    m_calibrationByKey[key][subKey] = value;
    return kv::Success;
}

kv::EStatusCode VirtualSensor::setSubframe(const SubframeRecord& s, TimePoint now)
{
    if (s.width == 0 || s.height == 0 || s.binX < 1 || s.binY < 1 || s.binX > m_config.maxBinX ||
        s.binY > m_config.maxBinY)
        return kv::InvalidParameter;
    if ((static_cast<uint32_t>(s.x) + s.width) * s.binX > m_readoutX ||
        (static_cast<uint32_t>(s.y) + s.height) * s.binY > m_readoutY)
        return kv::InvalidParameter;
    if (busy(now))
        return kv::DeviceBusy;
    m_subframe = s;
    return kv::Success;
}

bool VirtualSensor::continuousRequested(const ExposureRequest& request) const
{
    const auto setting = m_settings.find(ISensor::ContinuousExposure);
    if (setting != m_settings.end() && setting->second != 0)
        return true;
    return std::find(m_config.continuousModes.begin(), m_config.continuousModes.end(), request.readoutMode) !=
           m_config.continuousModes.end();
}

kv::EStatusCode VirtualSensor::startExposure(const ExposureRequest& request, TimePoint now)
{
    // A new exposure during a continuous run ends the run: the camera takes the new settings.
    const bool restart = m_run.running;
    const ISensor::Status current = restart ? ISensor::Idle : state(now);
    if (current != ISensor::Idle && current != ISensor::ReadyToDownload)
        return kv::DeviceBusy;
    if (!std::isfinite(request.duration) || request.duration < m_config.minExposure ||
        request.duration > m_config.maxExposure)
        return kv::InvalidParameter;
    if (request.readoutMode >= std::max<uint32_t>(m_config.readoutModes, 1))
        return kv::InvalidParameter;
    if (request.rbiPreflash && !m_config.hasRbiPreflash)
        return kv::FeatureNotSupported;
    if (restart) {
        m_run.running = false;
        m_run.stopped = now;
    }

    ExposureRecord record;
    record.request = request;
    // Exposure times are kept to the sensor's precision.
    if (m_config.exposurePrecision > 0.0f)
        record.request.duration =
            std::round(request.duration / m_config.exposurePrecision) * m_config.exposurePrecision;
    record.subframe = m_subframe;
    record.requested = now;
    record.number = ++m_exposureCount;
    m_lastExposure = record;
    if (continuousRequested(request) && !request.externalTrigger) {
        // Frame after frame, with no shutter and no pre-flash between them.
        m_timeline.reset();
        m_run = Run();
        m_run.running = true;
        m_run.start = now;
        m_run.exposure =
            std::chrono::duration_cast<Duration>(std::chrono::duration<double>(record.request.duration));
        m_run.readout = readoutTime();
        m_run.period = m_run.exposure + m_run.readout;
        if (m_config.frameRateLimit > 0.0)
            m_run.period = std::max(m_run.period, std::chrono::duration_cast<Duration>(
                                                      std::chrono::duration<double>(1.0 / m_config.frameRateLimit)));
        m_run.period = std::max<Duration>(m_run.period, std::chrono::microseconds(1));
        m_run.firstNumber = record.number;
        m_lastExposure->continuous = true;
        return kv::Success;
    }
    m_timeline = Timeline();
    if (request.externalTrigger)
        m_timeline->waitingForTrigger = true;
    else
        schedule(now);
    return kv::Success;
}

void VirtualSensor::schedule(TimePoint start)
{
    const ExposureRequest& request = m_lastExposure->request;
    Timeline& t = *m_timeline;
    t.waitingForTrigger = false;
    t.preShutter = start;
    Duration preflash{};
    if (request.rbiPreflash)
        preflash = std::chrono::milliseconds(m_settings[ISensor::RBIPreflashDuration]) +
                   c_flushTime * m_settings[ISensor::RBIPreflashFlushCount];
    t.shutterOpen = t.preShutter + preflash;
    const Duration shutter = request.lightFrame ? m_shutterMove : Duration();
    t.exposing = t.shutterOpen + shutter;
    t.shutterClose = t.exposing + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(request.duration));
    t.reading = t.shutterClose + shutter;
    t.ready = t.reading + std::max<Duration>(readoutTime(), c_minReadout);
}

Duration VirtualSensor::readoutTime() const
{
    const double rate = m_config.pixelRate > 0.0 ? m_config.pixelRate : 1e6;
    const bool rowByRow = m_config.frameType == kv::RollingShutter || m_config.frameType == kv::GlobalShutter;
    // A CMOS sensor's row takes the time of a whole sensor row, however narrow the window.
    const double pixels = rowByRow ? static_cast<double>(m_config.pixelsX) * m_subframe.height
                                   : static_cast<double>(m_subframe.width) * m_subframe.height;
    const auto time = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pixels / rate));
    // Continuous runs may read faster than a single exposure's floor.
    return std::max<Duration>(time, rowByRow ? Duration(std::chrono::microseconds(10)) : Duration(c_minReadout));
}

uint64_t VirtualSensor::framesFinished(TimePoint now) const
{
    const TimePoint end = m_run.running ? now : std::min(now, m_run.stopped);
    const TimePoint firstReady = m_run.start + m_run.exposure + m_run.readout;
    if (end < firstReady || m_run.period.count() <= 0)
        return 0;
    return 1 + static_cast<uint64_t>((end - firstReady) / m_run.period);
}

ContinuousCounts VirtualSensor::continuousCounts(TimePoint now) const
{
    ContinuousCounts counts;
    counts.running = m_run.running;
    counts.readOut = framesFinished(now);
    counts.handedOut = m_run.handedCount;
    counts.dropped = m_run.dropped;
    counts.period = m_run.period;
    return counts;
}

kv::EStatusCode VirtualSensor::abortExposure(TimePoint now)
{
    if (m_run.running) {
        m_run.running = false;
        m_run.stopped = now;
    }
    m_timeline.reset();
    return kv::Success;
}

void VirtualSensor::trigger(TimePoint now)
{
    if (m_timeline && m_timeline->waitingForTrigger)
        schedule(now);
}

kv::EStatusCode VirtualSensor::startDownload(TimePoint now)
{
    if (m_run.running) {
        const uint64_t newest = framesFinished(now);
        if (newest <= m_run.handedOut)
            return kv::ImageNotAvailable;
        // The frames between the last one downloaded and the newest were overwritten.
        m_run.dropped += newest - m_run.handedOut - 1;
        m_run.handedOut = newest;
        ++m_run.handedCount;
        const uint32_t number = m_run.firstNumber + static_cast<uint32_t>(newest - 1);
        m_exposureCount = std::max(m_exposureCount, number);
        m_lastExposure->number = number;
        m_lastExposure->subframe = m_subframe;
        m_lastExposure->sinceRunStart = m_run.period * static_cast<int64_t>(newest - 1);
        m_lastExposure->requested = m_run.start + m_lastExposure->sinceRunStart;
        return kv::Success;
    }
    if (state(now) != ISensor::ReadyToDownload)
        return kv::ImageNotAvailable;
    m_timeline.reset();
    return kv::Success;
}

ISensor::Status VirtualSensor::state(TimePoint now) const
{
    if (m_run.running) {
        if (framesFinished(now) > m_run.handedOut)
            return ISensor::ReadyToDownload;
        const Duration into = (now - m_run.start) % m_run.period;
        return into < m_run.exposure ? ISensor::Exposing : ISensor::Reading;
    }
    if (!m_timeline)
        return ISensor::Idle;
    const Timeline& t = *m_timeline;
    if (t.waitingForTrigger)
        return ISensor::Trigger;
    if (now >= t.ready)
        return ISensor::ReadyToDownload;
    if (now >= t.reading)
        return ISensor::Reading;
    if (now >= t.shutterClose)
        return t.reading > t.shutterClose ? ISensor::DoShutterClose : ISensor::Reading;
    if (now >= t.exposing)
        return ISensor::Exposing;
    if (now >= t.shutterOpen)
        return ISensor::DoShutterOpen;
    return ISensor::PreShutter;
}

bool VirtualSensor::busy(TimePoint now) const
{
    if (m_run.running)
        return true;
    const ISensor::Status s = state(now);
    return s != ISensor::Idle && s != ISensor::ReadyToDownload;
}

bool VirtualSensor::shutterOpen(TimePoint now) const
{
    if (!m_timeline || m_timeline->waitingForTrigger || !m_lastExposure || !m_lastExposure->request.lightFrame)
        return false;
    return now >= m_timeline->exposing && now < m_timeline->shutterClose;
}

} // namespace kvsim
