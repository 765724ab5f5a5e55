#pragma once

#include "protocol/bodies/camera/TNetworkConfigBody.h"
#include "protocol/frame/BaseBody.h"

#include <string>

namespace kv {
namespace V1 {

// The host's network configuration for one camera, broadcast as a raw frame:
// the camera named by serial takes the address, gateway and mask given.
class SetNetworkConfigRequestBody : public BaseBody {
public:
    static constexpr size_t c_bodyLength = sizeof(TNetworkConfigBody);

    SetNetworkConfigRequestBody();
    explicit SetNetworkConfigRequestBody(const TNetworkConfigBody& record);
    explicit SetNetworkConfigRequestBody(IOBufferPtr buffer);

    IOBufferPtr getBuffer() const override;
    void setBuffer(const IOBufferPtr& buffer) override;
    size_t getBufferLength() const override;
    std::string getMessageDataString() const override;

    const TNetworkConfigBody& getRecord() const { return m_record; }
    // The serial text, up to its first NUL or all 32 bytes.
    std::string getSerial() const;

private:
    TNetworkConfigBody m_record;
};

} // namespace V1
} // namespace kv
