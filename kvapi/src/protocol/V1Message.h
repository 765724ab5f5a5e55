#pragma once

#include "protocol/BodyFactory.h"
#include "protocol/frame/Message.h"

namespace kv {

// A message of the first protocol generation, with every body class it knows.
template <HeaderType H>
class V1Message : public Message, public V1BodyFactory {
public:
    V1Message(BodyType bodyType, FooterType footerType);
    // Rebuilds a message from its bytes (used for requests). Never throws:
    // a message that cannot be rebuilt lacks its later parts; check the typed
    // body before use.
    explicit V1Message(const IOBufferPtr& buffer);

    void setSensorId(unsigned sensorId);

protected:
    const BaseBodyFactory& factory() const override { return *this; }
    HeaderType ownHeaderType() const override { return H; }
};

extern template class V1Message<V1Request>;
extern template class V1Message<V1Response>;

using V1RequestMessage = V1Message<V1Request>;
using V1ResponseMessage = V1Message<V1Response>;

} // namespace kv
