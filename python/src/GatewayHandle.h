#pragma once

// The process's gateway as the module holds it. One Gateway object is one use
// of getGateway; it is given back with deleteGateway once the object is closed
// and no call in progress and no array sharing an image still needs it.

#include <kvapi/kvapi.h>

#include <map>
#include <memory>
#include <mutex>

namespace kvpy {

class ImageShare;

// One use of the gateway; the last holder gives it back.
class GatewayUse {
public:
    GatewayUse();
    ~GatewayUse();
    GatewayUse(const GatewayUse&) = delete;
    GatewayUse& operator=(const GatewayUse&) = delete;

    kv::IGateway& gateway() const { return *m_gateway; }

    // Whether an array still shares the image the sensor holds now.
    bool isShared(kv::ISensor* sensor) const;
    // Records that arrays share the sensor's image through `share`.
    void recordShare(kv::ISensor* sensor, const std::shared_ptr<ImageShare>& share);

private:
    kv::IGatewayPtr m_gateway = nullptr;
    mutable std::mutex m_sharesMutex;
    std::map<kv::ISensor*, std::weak_ptr<ImageShare>> m_shares;
};

using GatewayLease = std::shared_ptr<GatewayUse>;

class GatewayHandle {
public:
    GatewayHandle();

    // The gateway for one call; ClosedError once closed. The call keeps it
    // alive until it returns, even when another thread closes it meanwhile.
    GatewayLease lease() const;
    void close();
    bool closed() const;

private:
    mutable std::mutex m_mutex;
    GatewayLease m_use;
};

using GatewayHandlePtr = std::shared_ptr<GatewayHandle>;

} // namespace kvpy
