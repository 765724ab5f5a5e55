#include "GatewayHandle.h"

#include "Errors.h"
#include "SensorWindows.h"

namespace kvpy {

namespace {

// Uses of the library's gateway held by this module; at none, the library
// has destroyed its cameras and sensors.
std::mutex s_usesMutex;
size_t s_uses = 0;

} // namespace

GatewayUse::GatewayUse() : m_gateway(getGateway())
{
    if (!m_gateway)
        throw CameraError("The library gave no gateway", kv::InvalidStatus, "no gateway");
    std::lock_guard<std::mutex> lock(s_usesMutex);
    ++s_uses;
}

GatewayUse::~GatewayUse()
{
    std::lock_guard<std::mutex> lock(s_usesMutex);
    deleteGateway(m_gateway);
    if (--s_uses == 0)
        SensorWindows::forgetAll();
}

GatewayHandle::GatewayHandle() : m_use(std::make_shared<GatewayUse>()) {}

GatewayLease GatewayHandle::lease() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_use)
        throw ClosedError("the gateway is closed");
    return m_use;
}

void GatewayHandle::close()
{
    GatewayLease last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        last = std::move(m_use);
    }
    // deleteGateway, when this was the last holder, runs outside the lock.
}

bool GatewayHandle::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_use;
}

} // namespace kvpy
