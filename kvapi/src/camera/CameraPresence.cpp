#include "camera/CameraPresence.h"

#include "camera/Camera.h"
#include "camera/FW.h"
#include "camera/TEC.h"
#include "sensor/Sensor.h"
#include "protocol/frame/Endpoint.h"
#include "transport/Comm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

// A set-point read back within this of the one set is the same.
constexpr float c_setpointTolerance = 0.05f;
// A cooler that is on holds the sensor below the heat sink; off, the sensor
// warms toward it.
constexpr float c_colderThanHeatSink = 1.0f;
// Further above its set-point than this, a cooler that is on pulls down.
constexpr float c_aboveSetpoint = 1.0f;
// Right after StartExposure a camera may still report Idle for a moment.
constexpr auto c_exposureStartGrace = std::chrono::seconds(1);

bool settle(IPromisePtr promise, std::string* error = nullptr)
{
    if (promise == nullptr) {
        return false;
    }
    const bool complete = promise->wait() == IPromise::Complete;
    if (error != nullptr) {
        char text[256] = {};
        size_t length = sizeof(text);
        promise->getLastError(text, length);
        error->assign(text, length);
    }
    promise->release();
    return complete;
}

std::string celsius(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f C", static_cast<double>(value));
    return text;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

std::string coolerText(bool enabled, float setpoint)
{
    return enabled ? "on at " + celsius(setpoint) : std::string("off");
}

} // namespace

class CameraPresence::Turn {
public:
    explicit Turn(CameraPresence& presence) : m_presence(presence), m_mine(!presence.m_busy.exchange(true)) {}
    ~Turn()
    {
        if (m_mine) {
            m_presence.m_busy.store(false);
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    explicit operator bool() const { return m_mine; }

private:
    CameraPresence& m_presence;
    const bool m_mine;
};

CameraPresence::CameraPresence(Camera& camera) : m_camera(camera) {}

uint64_t CameraPresence::microseconds(std::chrono::system_clock::time_point time)
{
    if (time == std::chrono::system_clock::time_point()) {
        return 0;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

std::string CameraPresence::name()
{
    const std::string serial = m_camera.getSerialString();
    const EndpointPtr endpoint = m_camera.getEndpoint();
    return "Camera " + serial + (endpoint ? " (" + endpoint->toStringConcise() + ")" : std::string());
}

void CameraPresence::emit(EPresenceEvent event, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({event, text});
    m_detail = text;
    m_due.store(true);
}

void CameraPresence::addSign(const std::string& sign)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& known : m_signs) {
        if (known == sign) {
            return;
        }
    }
    m_signs.push_back(sign);
    m_due.store(true);
}

void CameraPresence::onLinkChange(LinkPresence::Change change, const LinkPresence::Snapshot& snapshot)
{
    if (change == LinkPresence::Change::Away) {
        const std::string text = name() + " stopped answering";
        m_camera.log(logging::eWARN, text);
        emit(CameraAway, text);
        return;
    }
    const double seconds = std::chrono::duration<double>(snapshot.backSince - snapshot.awaySince).count();
    char away[32];
    std::snprintf(away, sizeof(away), "%.1f", seconds);
    const std::string text = name() + " answers again after " + away + " s";
    m_camera.log(logging::eWARN, text);
    emit(CameraBack, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameBack = true;
}

void CameraPresence::onStatus(const ICamera::Status& status)
{
    const Camera::SensorList sensors = m_camera.getSensors();
    const auto now = std::chrono::system_clock::now();
    for (size_t i = 0; i < sensors.size() && i < 2; ++i) {
        const SensorPtr& sensor = sensors[i];
        const ISensor::Status state = i == 0 ? status.mainSensorState : status.extSensorState;
        if (sensor && sensor->exposurePending() && state == ISensor::Idle &&
            now - sensor->getExposureStartTimestamp() > c_exposureStartGrace) {
            addSign("the exposure of sensor " + std::to_string(i) + " is gone");
        }
    }
    auto* tec = dynamic_cast<TEC*>(m_camera.getTEC());
    if (tec == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_restorePending) {
            return; // known, and left as the camera has it
        }
    }
    // A cooler that is on draws power while it holds the sensor below the heat
    // sink, and all it has while the sensor is still above its set-point.
    const TEC::Wish wish = tec->getWish();
    if (wish.known && wish.enabled && status.coolerPower == 0.0f &&
        (status.sensorTemperature < status.heatSinkTemperature - c_colderThanHeatSink ||
         status.sensorTemperature > wish.setpoint + c_aboveSetpoint)) {
        addSign("its cooler draws no power though it was set on at " + celsius(wish.setpoint));
    }
}

void CameraPresence::afterExchange()
{
    if (!m_due.load()) {
        return;
    }
    Turn turn(*this);
    if (!turn) {
        return;
    }
    m_due.store(false);
    deliver();
    bool run = false;
    bool cameBack = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cameBack = m_cameBack;
        run = cameBack || !m_signs.empty();
        m_cameBack = false;
        if (run && m_camera.getState() != ICamera::Ready) {
            // Initialisation reads everything anew.
            m_signs.clear();
            run = false;
        }
    }
    if (run) {
        inspect(cameBack);
        deliver();
    }
}

void CameraPresence::deliver()
{
    std::vector<Event> events;
    PresenceCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        events.swap(m_events);
        callback = m_callback;
        context = m_callbackContext;
    }
    if (callback == nullptr) {
        return;
    }
    for (const Event& event : events) {
        TPresence presence;
        fill(presence);
        const size_t length = std::min(event.text.size(), sizeof(presence.detail) - 1);
        std::memcpy(presence.detail, event.text.data(), length);
        presence.detail[length] = '\0';
        callback(&m_camera, event.event, presence, context);
    }
}

bool CameraPresence::inspect(bool cameBack)
{
    std::vector<std::string> signs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        signs.swap(m_signs);
    }
    if (!settle(m_camera.queryStatus())) {
        return false;
    }
    bool restorePending = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& sign : m_signs) {
            if (std::find(signs.begin(), signs.end(), sign) == signs.end()) {
                signs.push_back(sign);
            }
        }
        m_signs.clear();
        restorePending = m_restorePending;
    }
    // Settings left as the camera had them after a reboot differ from what
    // was set: that tells nothing new.
    if (!restorePending) {
        auto* tec = dynamic_cast<TEC*>(m_camera.getTEC());
        const TEC::Wish wish = tec ? tec->getWish() : TEC::Wish();
        if (wish.known && tec->getSupportsGetCoolerStatus() && settle(tec->queryStatus())) {
            const bool enabled = tec->getEnabled();
            const float setpoint = tec->getSetpoint();
            if (enabled != wish.enabled ||
                (enabled && std::fabs(setpoint - wish.setpoint) > c_setpointTolerance)) {
                signs.push_back("its cooler is " + coolerText(enabled, setpoint) + " (set " +
                                coolerText(wish.enabled, wish.setpoint) + ")");
            }
        }
        const Camera::SensorList sensors = m_camera.getSensors();
        for (size_t i = 0; i < sensors.size(); ++i) {
            if (!sensors[i]) {
                continue;
            }
            for (const auto& [setting, value] : sensors[i]->getWishes().settings) {
                if (settle(sensors[i]->querySetting(setting)) && sensors[i]->getSetting(setting) != value) {
                    signs.push_back("sensor " + std::to_string(i) + " setting " + std::to_string(setting) +
                                    " reads " + std::to_string(sensors[i]->getSetting(setting)) + " (set " +
                                    std::to_string(value) + ")");
                }
            }
        }
    }
    if (signs.empty()) {
        if (cameBack) {
            m_camera.log(logging::eINFO, name() + " is as it was before it stopped answering");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signs.clear();
        return true;
    }

    const std::string text = name() + " rebooted: " + joined(signs, "; ");
    m_camera.log(logging::eWARN, text);
    bool autoRestore = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reboots;
        m_lastReboot = std::chrono::system_clock::now();
        m_restorePending = true;
        autoRestore = m_autoRestore;
    }
    emit(CameraRebooted, text);
    adoptRebootedState();
    if (autoRestore) {
        putBack();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signs.clear(); // what the exchanges above showed is accounted for
    return true;
}

void CameraPresence::adoptRebootedState()
{
    const Camera::SensorList sensors = m_camera.getSensors();
    for (const SensorPtr& sensor : sensors) {
        if (!sensor) {
            continue;
        }
        sensor->forgetExposure();
        settle(sensor->querySubframe());
        for (const auto& entry : sensor->getWishes().settings) {
            settle(sensor->querySetting(entry.first));
        }
    }
    if (auto* tec = dynamic_cast<TEC*>(m_camera.getTEC())) {
        if (!(tec->getSupportsGetCoolerStatus() && settle(tec->queryStatus()))) {
            tec->assumeSwitchedOff();
        }
    }
    if (auto* fw = dynamic_cast<FW*>(m_camera.getFW())) {
        // The wheel homes to its first slot, where the camera has it now.
        settle(fw->initialize());
    }
    settle(m_camera.queryStatus());
}

bool CameraPresence::putBack()
{
    std::vector<std::string> done;
    std::vector<std::string> failed;
    std::string error;
    if (auto* tec = dynamic_cast<TEC*>(m_camera.getTEC())) {
        const TEC::Wish wish = tec->getWish();
        if (wish.known) {
            if (settle(tec->setState(wish.enabled, wish.setpoint), &error)) {
                done.push_back("cooler " + coolerText(wish.enabled, wish.setpoint));
            } else {
                failed.push_back("the cooler: " + error);
            }
        }
    }
    if (auto* fw = dynamic_cast<FW*>(m_camera.getFW())) {
        const int position = fw->getWishPosition();
        // After homing the wheel stands at the first slot already.
        if (position > 0) {
            if (settle(fw->setPosition(position), &error)) {
                done.push_back("filter wheel slot " + std::to_string(position + 1));
            } else {
                failed.push_back("the filter wheel: " + error);
            }
        }
    }
    const Camera::SensorList sensors = m_camera.getSensors();
    for (size_t i = 0; i < sensors.size(); ++i) {
        if (!sensors[i]) {
            continue;
        }
        const Sensor::Wishes wishes = sensors[i]->getWishes();
        size_t settings = 0;
        for (const auto& [setting, value] : wishes.settings) {
            if (settle(sensors[i]->setSetting(setting, value), &error)) {
                ++settings;
            } else {
                failed.push_back("sensor " + std::to_string(i) + " setting " + std::to_string(setting) + ": " + error);
            }
        }
        bool subframe = false;
        if (wishes.hasSubframe) {
            subframe = settle(sensors[i]->setSubframe(wishes.subframe), &error);
            if (!subframe) {
                failed.push_back("sensor " + std::to_string(i) + " subframe: " + error);
            }
        }
        if (settings > 0 || subframe) {
            std::string part = "sensor " + std::to_string(i) + ": ";
            if (settings > 0) {
                part += std::to_string(settings) + (settings == 1 ? " setting" : " settings");
            }
            if (subframe) {
                part += settings > 0 ? " and its subframe" : "its subframe";
            }
            done.push_back(part);
        }
    }
    if (!failed.empty()) {
        const std::string text = name() + ": restoring failed: " + joined(failed, "; ");
        m_camera.log(logging::eWARN, text);
        emit(CameraRestoreFailed, text);
        return false;
    }
    const std::string text =
        name() + " restored: " + (done.empty() ? std::string("nothing had been set") : joined(done, ", "));
    m_camera.log(logging::eINFO, text);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_restorePending = false;
    }
    emit(CameraRestored, text);
    return true;
}

void CameraPresence::fill(TPresence& presence)
{
    TPresence out;
    const CommPtr comm = m_camera.getComm();
    if (comm) {
        const LinkPresence::Snapshot link = comm->presence().snapshot();
        out.answering = !link.away;
        out.awaySinceMicroseconds = microseconds(link.awaySince);
        out.backSinceMicroseconds = link.away ? 0 : microseconds(link.backSince);
        out.absences = link.absences;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    out.reboots = m_reboots;
    out.lastRebootMicroseconds = microseconds(m_lastReboot);
    out.restorePending = m_restorePending;
    out.autoRestore = m_autoRestore;
    const size_t length = std::min(m_detail.size(), sizeof(out.detail) - 1);
    std::memcpy(out.detail, m_detail.data(), length);
    out.detail[length] = '\0';
    presence = out;
}

void CameraPresence::setCallback(PresenceCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_callbackContext = context;
}

void CameraPresence::setAutoRestore(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoRestore = enabled;
}

bool CameraPresence::check()
{
    Turn turn(*this);
    if (!turn) {
        return false;
    }
    bool cameBack = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(cameBack, m_cameBack);
    }
    const bool answered = inspect(cameBack);
    deliver();
    return answered;
}

bool CameraPresence::restore()
{
    Turn turn(*this);
    if (!turn || m_camera.getState() != ICamera::Ready) {
        return false;
    }
    if (!settle(m_camera.queryStatus())) {
        return false;
    }
    adoptRebootedState();
    const bool restored = putBack();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signs.clear();
    }
    deliver();
    return restored;
}

namespace {

CameraPresence* presenceOf(ICamera* camera)
{
    auto* own = dynamic_cast<Camera*>(camera);
    return own == nullptr ? nullptr : &own->presence();
}

} // namespace

bool getPresence(ICamera* camera, TPresence& presence)
{
    CameraPresence* own = presenceOf(camera);
    if (own == nullptr) {
        return false;
    }
    own->fill(presence);
    return true;
}

bool setPresenceCallback(ICamera* camera, PresenceCallback callback, void* context)
{
    CameraPresence* own = presenceOf(camera);
    if (own == nullptr) {
        return false;
    }
    own->setCallback(callback, context);
    return true;
}

bool setAutoRestore(ICamera* camera, bool enabled)
{
    CameraPresence* own = presenceOf(camera);
    if (own == nullptr) {
        return false;
    }
    own->setAutoRestore(enabled);
    return true;
}

bool checkCamera(ICamera* camera)
{
    CameraPresence* own = presenceOf(camera);
    return own != nullptr && own->check();
}

bool restoreCamera(ICamera* camera)
{
    CameraPresence* own = presenceOf(camera);
    return own != nullptr && own->restore();
}

} // namespace kv
