#include "WheelHandle.h"

#include <thread>

namespace kvpy {

WheelState WheelHandle::described() const
{
    WheelState s;
    auto* extended = dynamic_cast<kv::IFWExtended*>(m_wheel);
    s.model = m_wheel->getModel();
    s.name = extended && extended->getModelName(0) ? extended->getModelName(0) : "";
    s.slots = m_wheel->getSlots();
    s.position = m_wheel->getPosition() + 1;
    s.status = m_wheel->getStatus();
    // Entry 0 is the wheel itself; the others stand behind it, by address.
    for (uint32_t i = 1; extended && i < extended->getChildCount(); ++i) {
        if (extended->getChildModel(i) == kv::IFW::UnknownFWModel)
            continue;
        const char* name = extended->getModelName(i);
        s.children.push_back({i, extended->getChildModel(i), name ? name : "", extended->getChildSlots(i)});
    }
    return s;
}

WheelState WheelHandle::state()
{
    const auto lease = m_camera->use();
    await(m_wheel->queryStatus(), "Reading the filter wheel");
    return described();
}

void WheelHandle::move(int position, bool wait, double timeout, const InterruptCheck& interrupted)
{
    const auto lease = m_camera->use();
    const int slots = static_cast<int>(m_wheel->getSlots());
    if (position < 1 || position > slots)
        throw CameraError("Position " + std::to_string(position) + " is outside 1 to " + std::to_string(slots) +
                              " of this wheel",
                          kv::InvalidParameter, kv::errors::getErrorString(kv::InvalidParameter));
    await(m_wheel->setPosition(position - 1), "Moving the filter wheel");
    if (!wait)
        return;
    const auto start = std::chrono::steady_clock::now();
    bool sawBusy = false;
    for (;;) {
        await(m_wheel->queryStatus(), "Reading the filter wheel");
        const kv::IFW::Status status = m_wheel->getStatus();
        if (status == kv::IFW::FWError)
            throw CameraError("The filter wheel reports an error while moving", kv::DeviceError,
                              kv::errors::getErrorString(kv::DeviceError));
        sawBusy = sawBusy || status == kv::IFW::FWBusy;
        // A move too short to be seen busy counts once a second has passed.
        const bool arrived = status == kv::IFW::FWIdle && m_wheel->getPosition() == position - 1;
        if (arrived && (sawBusy || secondsSince(start) > 1.2))
            return;
        if (interrupted)
            interrupted();
        if (secondsSince(start) >= timeout)
            throw WaitTimeout("The filter wheel did not reach position " + std::to_string(position) + " within " +
                              std::to_string(timeout) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kvpy
