#include "FilterWheelDevice.h"

#include "AlpacaError.h"

#include "client/Await.h"

namespace kvalpaca {

namespace {

constexpr auto c_idlePoll = std::chrono::milliseconds(1000);
constexpr auto c_movingPoll = std::chrono::milliseconds(50);

} // namespace

FilterWheelDevice::FilterWheelDevice(kv::IFWPtr wheel, std::string cameraSerial, std::vector<std::string> names,
                                     std::vector<int> focusOffsets, NamesChanged namesChanged)
    : m_wheel(wheel), m_cameraSerial(std::move(cameraSerial)), m_slots(wheel->getSlots()),
      m_namesChanged(std::move(namesChanged))
{
    // A name and an offset for every slot: those given, then "Filter N" and 0.
    names.resize(m_slots);
    for (uint32_t i = 0; i < m_slots; ++i)
        if (names[i].empty())
            names[i] = "Filter " + std::to_string(i + 1);
    focusOffsets.resize(m_slots, 0);
    m_snapshot.names = std::move(names);
    m_snapshot.focusOffsets = std::move(focusOffsets);
}

FilterWheelDevice::~FilterWheelDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_poller.joinable())
        m_poller.join();
}

void FilterWheelDevice::start()
{
    pollOnce();
    m_poller = std::thread([this] { pollLoop(); });
}

WheelSnapshot FilterWheelDevice::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WheelSnapshot s = m_snapshot;
    s.position = m_moving ? -1 : m_lastPosition;
    return s;
}

void FilterWheelDevice::setConnected(bool connected)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.connected = connected;
}

void FilterWheelDevice::setPosition(int position)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_snapshot.connected)
            throw AlpacaError(AlpacaErrors::NotConnected, "The filter wheel is not connected");
    }
    if (position < 0 || static_cast<uint32_t>(position) >= m_slots)
        throw AlpacaError(AlpacaErrors::InvalidValue, "There is no position " + std::to_string(position) + " (0 to " +
                                                          std::to_string(m_slots - 1) + ")");
    {
        std::lock_guard<std::mutex> write(m_writeMutex);
        const auto outcome = kvclient::settle(m_wheel->setPosition(position));
        if (!outcome)
            throw AlpacaError(AlpacaErrors::DriverError, kvclient::failureText("Moving the filter wheel", outcome));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_moving = position != m_lastPosition || m_wheel->getStatus() == kv::IFW::FWBusy;
        m_target = position;
    }
    m_wake.notify_all();
}

void FilterWheelDevice::setNames(const std::vector<std::string>& names)
{
    if (names.size() != m_slots)
        throw AlpacaError(AlpacaErrors::InvalidValue, "The wheel has " + std::to_string(m_slots) + " slots, not " +
                                                          std::to_string(names.size()));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_snapshot.names = names;
    }
    if (m_namesChanged)
        m_namesChanged(names);
}

void FilterWheelDevice::pollOnce()
{
    const auto outcome = kvclient::settle(m_wheel->queryStatus());
    const int position = m_wheel->getPosition();
    const kv::IFW::Status status = m_wheel->getStatus();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!outcome) {
        m_snapshot.lastProblem = kvclient::failureText("The wheel's status query", outcome);
        return;
    }
    m_lastPosition = position;
    if (status == kv::IFW::FWError) {
        m_moving = false;
        m_snapshot.lastProblem = "The filter wheel reports an error";
    } else if (m_moving && status == kv::IFW::FWIdle && (m_target < 0 || position == m_target)) {
        m_moving = false;
    } else if (!m_moving && status == kv::IFW::FWBusy) {
        // Moved by another program.
        m_moving = true;
        m_target = -1;
    }
}

void FilterWheelDevice::pollLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, m_moving ? c_movingPoll : c_idlePoll);
        if (m_stopping)
            break;
        lock.unlock();
        pollOnce();
        lock.lock();
    }
}

} // namespace kvalpaca
