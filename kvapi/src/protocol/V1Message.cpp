/*
 * Builds a message either from a body and footer type or from received bytes, and stamps the
 * sensor id into its header.
 */
#include "protocol/V1Message.h"

namespace kv {

template <HeaderType H>
V1Message<H>::V1Message(BodyType bodyType, FooterType footerType)
{
    build(bodyType, footerType);
}

template <HeaderType H>
V1Message<H>::V1Message(const IOBufferPtr& buffer)
{
    rebuild(buffer);
}

template <HeaderType H>
void V1Message<H>::setSensorId(unsigned sensorId)
{
    // Without a header this does nothing; the id is cut to 8 bits, so 256 becomes 0.
    if (m_pHeader)
        m_pHeader->setSensorId(static_cast<uint8_t>(sensorId));
}

template class V1Message<V1Request>;
template class V1Message<V1Response>;

} // namespace kv
