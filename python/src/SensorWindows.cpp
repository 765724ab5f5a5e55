#include "SensorWindows.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kvpy {

namespace {

struct Entry {
    std::optional<kv::TSubframe> window; // set through the module
    kv::TSubframe answer;                // the camera's answer to it
    std::optional<kv::TSubframe> exposed;
};

std::mutex s_mutex;
std::map<kv::ISensor*, Entry> s_entries;

int64_t bin(int32_t b)
{
    return std::max<int32_t>(b, 1);
}

// Whether the camera's readout `outer` holds every sensor pixel of `inner`,
// in bins that divide inner's.
bool covers(const kv::TSubframe& outer, const kv::TSubframe& inner)
{
    const auto within = [](int64_t outerStart, int64_t outerSize, int64_t outerBin, int64_t innerStart,
                           int64_t innerSize, int64_t innerBin) {
        return innerBin % outerBin == 0 && outerStart * outerBin <= innerStart * innerBin &&
               (innerStart + innerSize) * innerBin <= (outerStart + outerSize) * outerBin;
    };
    return within(outer.left, outer.width, bin(outer.binX), inner.left, inner.width, bin(inner.binX)) &&
           within(outer.top, outer.height, bin(outer.binY), inner.top, inner.height, bin(inner.binY));
}

} // namespace

bool sameSubframe(const kv::TSubframe& a, const kv::TSubframe& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height && a.binX == b.binX &&
           a.binY == b.binY;
}

void SensorWindows::set(kv::ISensor* sensor, const kv::TSubframe& window, const kv::TSubframe& answer)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    Entry& e = s_entries[sensor];
    e.window = window;
    e.answer = answer;
}

kv::TSubframe SensorWindows::windowOf(kv::ISensor* sensor, const kv::TSubframe& answer, const kv::ISensor::Info& info)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        const auto found = s_entries.find(sensor);
        if (found != s_entries.end() && found->second.window) {
            Entry& e = found->second;
            if (sameSubframe(e.answer, answer) && covers(answer, *e.window))
                return *e.window;
            // Another program changed what the camera reads.
            e.window.reset();
        }
    }
    const bool larger = (info.pixelsX && answer.width * bin(answer.binX) > int64_t(info.pixelsX)) ||
                        (info.pixelsY && answer.height * bin(answer.binY) > int64_t(info.pixelsY));
    if (!larger)
        return answer;
    kv::TSubframe whole;
    whole.width = static_cast<int32_t>(info.pixelsX);
    whole.height = static_cast<int32_t>(info.pixelsY);
    return whole;
}

void SensorWindows::exposing(kv::ISensor* sensor, const kv::TSubframe& window)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_entries[sensor].exposed = window;
}

std::optional<kv::TSubframe> SensorWindows::exposedWindow(kv::ISensor* sensor)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_entries.find(sensor);
    return found == s_entries.end() ? std::nullopt : found->second.exposed;
}

void SensorWindows::forgetAll()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_entries.clear();
}

} // namespace kvpy
