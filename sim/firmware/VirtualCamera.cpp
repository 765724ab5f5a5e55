#include "firmware/VirtualCamera.h"

#include "firmware/ConfigFile.h"
#include "firmware/Presets.h"
#include "firmware/SteadyClock.h"

#include <algorithm>
#include <cstring>

namespace kvsim {

namespace {

ClockPtr orSteady(ClockPtr clock)
{
    return clock ? clock : std::make_shared<SteadyClock>();
}

// Bytes that are no frame: they do not begin with the start byte.
kv::IOBufferPtr foreignDatagram(size_t index)
{
    static const char c_text[] = "kvsim: not a frame";
    auto datagram = kv::IOBuffer::newBuffer(c_text, sizeof(c_text) - 1);
    datagram->data[sizeof(c_text) - 2] = static_cast<char>('0' + index % 10);
    return datagram;
}

// The answer cut short: its header promises more body than follows.
kv::IOBufferPtr truncatedDatagram(const kv::IOBufferPtr& answer)
{
    const size_t keep = answer->length > 10 ? 10 + (answer->length - 10) / 2 : answer->length / 2;
    return answer->extract(0, std::min(keep, answer->length - 1));
}

} // namespace

VirtualCamera::VirtualCamera(const CameraConfig& config, ClockPtr clock)
    : m_config(config), m_clock(orSteady(std::move(clock))), m_faults(config.faults),
      m_firmware(config, m_clock->now())
{
    const TimePoint start = m_clock->now();
    if (config.faults.rebootAt >= 0.0) {
        m_rebootAt = start + seconds(config.faults.rebootAt);
        m_rebootDown = seconds(config.faults.rebootSeconds);
    }
    if (config.faults.pauseAt >= 0.0) {
        m_pauseAt = start + seconds(config.faults.pauseAt);
        m_pauseLength = seconds(config.faults.pauseSeconds);
    }
}

Duration VirtualCamera::seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, value)));
}

void VirtualCamera::catchUp(TimePoint now) const
{
    if (m_rebootAt && now >= *m_rebootAt) {
        const TimePoint at = *m_rebootAt;
        m_rebootAt.reset();
        rebootLocked(at, m_rebootDown);
    }
    if (m_pauseAt && now >= *m_pauseAt) {
        m_downUntil = std::max(m_downUntil, *m_pauseAt + m_pauseLength);
        m_pauseAt.reset();
    }
}

void VirtualCamera::rebootLocked(TimePoint at, Duration down) const
{
    m_firmware.powerCycle(at);
    ++m_boots;
    m_downUntil = std::max(m_downUntil, at + down);
}

void VirtualCamera::reboot(Duration down)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rebootLocked(m_clock->now(), down);
}

void VirtualCamera::pauseLink(Duration duration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downUntil = std::max(m_downUntil, m_clock->now() + duration);
}

bool VirtualCamera::linkUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TimePoint now = m_clock->now();
    catchUp(now);
    return now >= m_downUntil;
}

uint32_t VirtualCamera::boots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    return m_boots;
}

VirtualCamera::~VirtualCamera() = default;

std::shared_ptr<VirtualCamera> VirtualCamera::fromPreset(const std::string& preset, ClockPtr clock)
{
    return std::make_shared<VirtualCamera>(Presets::camera(preset), std::move(clock));
}

std::shared_ptr<VirtualCamera> VirtualCamera::fromFile(const std::string& path, ClockPtr clock)
{
    return std::make_shared<VirtualCamera>(ConfigFile::load(path), std::move(clock));
}

Reply VirtualCamera::receive(const char* data, size_t length, const std::string& source)
{
    return receive(kv::IOBuffer::newBuffer(data, data ? length : 0), source);
}

Reply VirtualCamera::receive(const kv::IOBufferPtr& datagram, const std::string& source)
{
    const TimePoint now = m_clock->now();
    const kv::IOBufferPtr bytes = datagram ? datagram : kv::IOBuffer::newBuffer(0);
    JournalEntry entry{now, bytes, source};
    const uint8_t bodyType = entry.bodyType();
    m_journal.record(std::move(entry));

    {
        // Rebooting, or the link is down: the request never reaches the firmware.
        std::lock_guard<std::mutex> lock(m_mutex);
        catchUp(now);
        if (now < m_downUntil)
            return Reply();
    }
    const Faults::Decision decision = m_faults.decide(bodyType, Firmware::expectsAnswer(bytes));
    Reply reply;
    if (decision.silent)
        return reply;
    Firmware::Answer answer;
    if (decision.refuse) {
        answer.frame = Firmware::refusal(bytes, decision.status);
    } else {
        const FaultSettings settings = m_faults.settings();
        std::lock_guard<std::mutex> lock(m_mutex);
        answer = m_firmware.exchange(bytes, now);
        if (answer.images) {
            m_imageFaults.apply(*answer.images, settings);
            if (settings.burstLoss > 0 && settings.burstEvery > 0) {
                auto& datagrams = answer.images->datagrams;
                const size_t before = datagrams.size();
                datagrams.erase(std::remove_if(datagrams.begin(), datagrams.end(),
                                               [this](const ImageDatagram&) { return m_faults.lostInBurst(); }),
                                datagrams.end());
                m_burstLostImages += before - datagrams.size();
            }
        }
    }
    if (answer.images && !answer.images->datagrams.empty())
        reply.images = answer.images;
    if (answer.frame) {
        // The stray datagrams arrive even when the answer after them is lost:
        // a host then hears nothing but garbage.
        for (uint32_t i = 0; i < decision.foreignBefore; ++i)
            reply.datagrams.push_back(foreignDatagram(i));
        for (uint32_t i = 0; i < decision.truncatedBefore; ++i)
            reply.datagrams.push_back(truncatedDatagram(answer.frame));
        if (!decision.dropAnswer)
            reply.datagrams.push_back(answer.frame);
    }
    if (!reply.datagrams.empty() || reply.images)
        reply.delay = decision.delay;
    return reply;
}

uint64_t VirtualCamera::imageDatagramsLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imageFaults.lost() + m_burstLostImages;
}

kv::ICamera::Info VirtualCamera::info() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.info();
}

std::string VirtualCamera::serialText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.serialText();
}

kv::ICamera::Status VirtualCamera::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    return m_firmware.status(m_clock->now());
}

CoolerState VirtualCamera::cooler() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    const TimePoint now = m_clock->now();
    Cooler& cooler = m_firmware.cooler();
    CoolerState state;
    state.enabled = cooler.enabled();
    state.setpoint = cooler.setpoint();
    state.sensorTemperature = cooler.sensorTemperature(now);
    state.heatSinkTemperature = cooler.heatSinkTemperature(now);
    state.power = cooler.power(now);
    state.fanSpeed = m_firmware.fanSpeed();
    return state;
}

FilterWheelState VirtualCamera::filterWheel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    const FilterWheel& wheel = m_firmware.filterWheel();
    FilterWheelState state;
    state.present = wheel.present();
    state.hardwareId = wheel.hardwareId();
    state.slots = wheel.slots();
    state.position = wheel.position();
    state.status = wheel.status(m_clock->now());
    return state;
}

AdaptiveOpticsState VirtualCamera::adaptiveOptics() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    const AdaptiveOptics& ao = m_firmware.adaptiveOptics();
    AdaptiveOpticsState state;
    state.model = ao.model();
    state.tip = ao.tip();
    state.tilt = ao.tilt();
    state.status = ao.status(m_clock->now());
    return state;
}

std::optional<SensorState> VirtualCamera::sensor(size_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    const VirtualSensor* sensor = m_firmware.sensor(id);
    if (!sensor)
        return std::nullopt;
    SensorState state;
    state.state = sensor->state(m_clock->now());
    state.settings = sensor->settings();
    state.subframe = sensor->subframe();
    sensor->getCalibration(state.calibration);
    state.exposureCount = sensor->exposureCount();
    state.lastExposure = sensor->lastExposure();
    state.continuous = sensor->continuousCounts(m_clock->now());
    return state;
}

void VirtualCamera::setFrameRateLimit(double framesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t id = 0; id < m_firmware.sensorCount(); ++id)
        m_firmware.sensor(id)->setFrameRateLimit(framesPerSecond);
}

WifiConfig VirtualCamera::wifi() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.wifi();
}

std::map<uint8_t, int16_t> VirtualCamera::options() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.options();
}

std::optional<NetworkAssignment> VirtualCamera::networkAssignment() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.networkAssignment();
}

void VirtualCamera::setImageSource(ImageSourcePtr source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.setImageSource(std::move(source));
}

void VirtualCamera::trigger(size_t sensorId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (VirtualSensor* sensor = m_firmware.sensor(sensorId))
        sensor->trigger(m_clock->now());
}

std::vector<unsigned char> VirtualCamera::flashBytes(uint32_t address, size_t length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.flash().bytes(address, length);
}

Flash::Geometry VirtualCamera::flashGeometry() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.flash().geometry();
}

bool VirtualCamera::flashProtected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.flash().isProtected();
}

void VirtualCamera::setFlashFaults(const FlashFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.flash().setFaults(faults);
}

void VirtualCamera::saveFlash(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.flash().save(path);
}

void VirtualCamera::loadFlash(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.flash().load(path);
    m_firmware.adoptFlashImage();
}

void VirtualCamera::inspect(const std::function<void(Firmware&, TimePoint)>& visit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    catchUp(m_clock->now());
    visit(m_firmware, m_clock->now());
}

} // namespace kvsim
