#pragma once

// A camera's filter wheel as an Alpaca filter-wheel device. Position is read
// from the device's own record, which a poller refreshes (quickly while the
// wheel turns); it is -1 from a move until the wheel stands at its target.

#include <kvapi/kvapi.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvalpaca {

struct WheelSnapshot {
    bool connected = false;
    int position = -1;            // from 0; -1 while moving
    std::vector<std::string> names;
    std::vector<int> focusOffsets;
    std::string lastProblem;
};

class FilterWheelDevice {
public:
    // Called with the new names whenever a client changes them, to keep them.
    using NamesChanged = std::function<void(const std::vector<std::string>&)>;

    // The wheel belongs to its camera, which the gateway owns and which outlives the device.
    FilterWheelDevice(kv::IFWPtr wheel, std::string cameraSerial, std::vector<std::string> names,
                      std::vector<int> focusOffsets, NamesChanged namesChanged);
    ~FilterWheelDevice();
    FilterWheelDevice(const FilterWheelDevice&) = delete;
    FilterWheelDevice& operator=(const FilterWheelDevice&) = delete;

    void start();

    const std::string& cameraSerial() const { return m_cameraSerial; }
    uint32_t slots() const { return m_slots; }
    WheelSnapshot snapshot() const;

    // Throw AlpacaError.
    void setConnected(bool connected);
    void setPosition(int position);
    void setNames(const std::vector<std::string>& names);

private:
    void pollOnce();
    void pollLoop();

    kv::IFWPtr m_wheel; // owned by its camera
    std::string m_cameraSerial;
    uint32_t m_slots = 0;
    NamesChanged m_namesChanged;

    mutable std::mutex m_mutex; // over the record; never held while the wheel is asked
    std::condition_variable m_wake;
    WheelSnapshot m_snapshot;
    bool m_moving = false;
    int m_target = -1;
    int m_lastPosition = -1;
    bool m_stopping = false;
    std::mutex m_writeMutex;
    std::thread m_poller;
};

} // namespace kvalpaca
