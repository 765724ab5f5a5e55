#include "GatewayHandle.h"

#include "Errors.h"
#include "ImageShare.h"

namespace kvpy {

GatewayUse::GatewayUse() : m_gateway(getGateway())
{
    if (!m_gateway)
        throw CameraError("The library gave no gateway", kv::InvalidStatus, "no gateway");
}

GatewayUse::~GatewayUse()
{
    deleteGateway(m_gateway);
}

bool GatewayUse::isShared(kv::ISensor* sensor) const
{
    std::lock_guard<std::mutex> lock(m_sharesMutex);
    const auto found = m_shares.find(sensor);
    return found != m_shares.end() && !found->second.expired();
}

void GatewayUse::recordShare(kv::ISensor* sensor, const std::shared_ptr<ImageShare>& share)
{
    std::lock_guard<std::mutex> lock(m_sharesMutex);
    m_shares[sensor] = share;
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
