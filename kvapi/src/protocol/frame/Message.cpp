/*
 * Assembles a frame from header, body and footer objects, all made by factory() for the message's
 * own header type, and reads frames back into such objects. Outgoing, build() creates fresh parts
 * and fills the header. updateEndpoint() then settles the body length, the expected USB reply
 * length, the network sequence number and the checksums, in that order. Incoming, setBuffer()
 * parses a received frame and rebuild() reads a request's bytes back; neither lets an error
 * escape, and both record failure in m_isMalformed. m_headerType, m_bodyType and m_footerType
 * mirror the parts and feed responseLength().
 */
#include "protocol/frame/Message.h"

#include <stdexcept>

#include "protocol/frame/NetEndpoint.h"
#include "protocol/frame/UsbEndpoint.h"

namespace kv {

Message::Message() = default;

// Any copy throws std::logic_error, so a Message cannot be passed or stored by value.
Message::Message(const Message&) : Serializable()
{
    throw std::logic_error("Message copy constructor unimplemented.");
}

Message::~Message() = default;

// The frame is header ‖ body ‖ footer; an absent part adds no bytes.
IOBufferPtr Message::getBuffer() const
{
    IOBufferPtr frame = m_pHeader ? m_pHeader->getBuffer() : IOBufferPtr();
    if (m_pBody)
        frame = frame + m_pBody->getBuffer();
    if (m_pFooter)
        frame = frame + m_pFooter->getBuffer();
    return frame;
}

// Gives the same total as getBuffer() without building any bytes.
size_t Message::getBufferLength() const
{
    return (m_pHeader ? m_pHeader->getBufferLength() : 0) + (m_pBody ? m_pBody->getBufferLength() : 0) +
           (m_pFooter ? m_pFooter->getBufferLength() : 0);
}

void Message::setBuffer(const IOBufferPtr& buffer)
{
    // Cleared first so that nothing of the previous frame sticks; parse() sets the flag again for
    // a short or inconsistent frame.
    m_isMalformed = false;
    m_pHeaderBuffer.reset();
    m_pBodyBuffer.reset();
    m_pFooterBuffer.reset();
    try {
        parse(buffer);
    } catch (const std::exception&) {
        // A body that cannot make sense of its bytes; the frame is unusable.
        m_isMalformed = true;
    }
}

void Message::parse(const IOBufferPtr& buffer)
{
    // A fresh header, so that nothing of an earlier frame survives a short one.
    m_headerType = ownHeaderType();
    // The header length comes from the factory's header class, e.g. 10 bytes for a response.
    m_pHeader = factory().generateHeader(m_headerType);
    const size_t headerLength = m_pHeader->getBufferLength();
    // Too short for a header: the message falls back to the neutral ErrorBodyType with no footer.
    if (!buffer || buffer->length < headerLength) {
        update(m_headerType, ErrorBodyType, V1None);
        m_isMalformed = true;
        return;
    }
    m_pHeaderBuffer = buffer->extract(0, headerLength);
    m_pHeader->setBuffer(m_pHeaderBuffer);
    m_headerType = static_cast<HeaderType>(m_pHeader->getHeaderType());

    // Through the neutral type first, so that the body and footer objects are
    // always new ones of the classes the frame names. The new body still reads
    // the answer the way the asker prepared the old one for (layout version,
    // cooler-power conversion): without that, a status or memory-configuration
    // answer would be read with the defaults and come out wrong.
    const auto bodyType = static_cast<BodyType>(m_pHeader->getBodyType());
    const auto footerType = static_cast<FooterType>(m_pHeader->getFooterType());
    // Kept aside because update() may replace m_pBody with a new object.
    const BaseBodyPtr prepared = m_pBody;
    update(m_headerType, ErrorBodyType, V1None);
    update(m_headerType, bodyType, footerType);
    if (m_pBody && prepared && prepared->getBodyType() == bodyType)
        m_pBody->adoptReadSettings(*prepared);

    // This cannot underflow, since the buffer holds at least headerLength bytes.
    const size_t remaining = buffer->length - headerLength;
    const size_t bodyLength = m_pHeader->getBodyLength();
    // Example: a 20-byte buffer with a 10-byte header leaves 10 bytes. A body length of 8 takes
    // bytes 10..17, so a 3-byte SeqCrc16 footer finds only 2 bytes and the frame is malformed.
    if (bodyLength > remaining) {
        m_isMalformed = true;
        return;
    }
    if (bodyLength > 0) {
        // The frame claims body bytes, but the factory has no body class for its type.
        if (!m_pBody) {
            m_isMalformed = true;
            return;
        }
        m_pBodyBuffer = buffer->extract(headerLength, bodyLength);
        m_pBody->setBuffer(m_pBodyBuffer);
    }

    const size_t footerLength = m_pFooter ? m_pFooter->getBufferLength() : 0;
    // The subtraction is safe because bodyLength ≤ remaining; bytes after the footer are ignored.
    if (remaining - bodyLength < footerLength) {
        m_isMalformed = true;
        return;
    }
    if (footerLength > 0) {
        m_pFooterBuffer = buffer->extract(headerLength + bodyLength, footerLength);
        m_pFooter->setBuffer(m_pFooterBuffer);
    }
}

bool Message::validate() const
{
    // A message without a footer counts as checksum-valid.
    return !m_isMalformed && m_pHeader && m_pHeader->valid() && (!m_pFooter || m_pFooter->isValid());
}

EStatusCode Message::getStatusCode() const
{
    // Only Cmd response headers carry a status; a request header or another start byte yields
    // InvalidStatus.
    if (!m_pHeader || m_pHeader->getSoh() != Cmd || m_pHeader->getHeaderType() == V1Request)
        return EStatusCode::InvalidStatus;
    const auto response = std::dynamic_pointer_cast<V1::ResponseHeaderBody>(m_pHeader);
    return response ? response->getStatusCode() : EStatusCode::InvalidStatus;
}

void Message::update(HeaderType headerType, BodyType bodyType, FooterType footerType)
{
    // The header type always reverts to ownHeaderType(), and a header object is created only when
    // none exists.
    if (!m_pHeader || m_headerType != headerType) {
        m_headerType = ownHeaderType();
        if (!m_pHeader)
            m_pHeader = factory().generateHeader(m_headerType);
    }
    // Parts whose type already matches are kept, so their field values survive; a code without a
    // class leaves the part empty.
    if (!m_pBody || m_pBody->getBodyType() != bodyType)
        m_pBody = factory().generateBody(m_headerType, bodyType);
    m_bodyType = bodyType;
    if (!m_pFooter || m_pFooter->getFooterType() != footerType)
        m_pFooter = factory().generateFooter(footerType);
    m_footerType = footerType;
    // The checksum is recomputed last, over the header and body as they now stand.
    if (m_pFooter)
        m_pFooter->update(m_pHeader, m_pBody);
}

// Example: a 10-byte response header, a 6-byte response body and a SeqCrc16 footer give 19 bytes.
size_t Message::responseLength() const
{
    // The length of the answer to this body type, as a response would be built from the same factory.
    const BaseHeaderPtr header = factory().generateHeader(V1Response);
    const BaseBodyPtr body = factory().generateBody(V1Response, m_bodyType);
    const BaseFooterPtr footer = factory().generateFooter(m_footerType);
    return (header ? header->getBufferLength() : 0) + (body ? body->getBufferLength() : 0) +
           (footer ? footer->getBufferLength() : 0);
}

void Message::updateEndpoint(const EndpointPtr& endpoint, int length)
{
    // A negative length means that the expected reply length is derived from responseLength().
    if (endpoint && endpoint->getType() == EEndpointType::USB) {
        if (const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint)) {
            const size_t expected =
                length >= 0 ? static_cast<size_t>(length) : responseLength();
            usb->setExpectedLength(static_cast<uint32_t>(expected));
        }
    }

    // The header fields are set before any checksum, so that each CRC below covers the final
    // header bytes.
    if (m_pHeader) {
        m_pHeader->setFooterType(static_cast<uint8_t>(m_footerType));
        m_pHeader->setBodyLength(m_pBody ? static_cast<uint32_t>(m_pBody->getBufferLength()) : 0);
    }

    if (const auto net = std::dynamic_pointer_cast<NetEndpoint>(endpoint)) {
        if (const auto footer = std::dynamic_pointer_cast<V1::SeqCrc16Body>(m_pFooter)) {
            // Increment and read in one step: handlers of one camera share the endpoint.
            footer->setSequenceNumber(m_headerType == V1Request ? net->incrementSequenceNumber()
                                                                : net->getSequenceNumber());
            footer->update(m_pHeader, m_pBody);
        }
    }

    // RAW endpoints use the CRC-8 footer without a sequence number.
    if (endpoint && endpoint->getType() == EEndpointType::RAW) {
        if (const auto footer = std::dynamic_pointer_cast<V1::Crc8Body>(m_pFooter))
            footer->update(m_pHeader, m_pBody);
    }
}

void Message::build(BodyType bodyType, FooterType footerType)
{
    // Every part is created anew; the factory must return a header for ownHeaderType(), since the
    // header is dereferenced below.
    m_headerType = ownHeaderType();
    m_bodyType = bodyType;
    m_footerType = footerType;
    m_pHeader = factory().generateHeader(m_headerType);
    m_pBody = factory().generateBody(m_headerType, bodyType);
    m_pFooter = factory().generateFooter(footerType);

    // Without a body, the start byte defaults to Cmd.
    m_pHeader->setSoh(static_cast<uint8_t>(m_pBody ? m_pBody->getSohType() : Cmd));
    m_pHeader->setBodyType(static_cast<uint8_t>(bodyType));
    m_pHeader->setFooterType(static_cast<uint8_t>(footerType));
    m_pHeader->setBodyLength(m_pBody ? static_cast<uint32_t>(m_pBody->getBufferLength()) : 0);
}

void Message::rebuild(const IOBufferPtr& buffer)
{
    m_headerType = ownHeaderType();
    try {
        if (!buffer || buffer->length == 0)
            throw std::runtime_error("Invalid buffer received");
        auto header = factory().generateHeader(m_headerType);
        if (!header)
            throw std::runtime_error("Invalid header type provided");
        const size_t headerLength = header->getBufferLength();
        if (buffer->length < headerLength)
            throw std::runtime_error("Invalid Buffer");
        m_pHeaderBuffer = buffer->extract(0, headerLength);
        header->setBuffer(m_pHeaderBuffer);
        // The header is stored before its validity check, so a rejected frame still leaves its
        // header readable.
        m_pHeader = header;
        if (!header->valid())
            throw std::runtime_error("Invalid Buffer");

        m_bodyType = static_cast<BodyType>(header->getBodyType());
        m_footerType = static_cast<FooterType>(header->getFooterType());
        auto body = factory().generateBody(m_headerType, m_bodyType);
        auto footer = factory().generateFooter(m_footerType);
        // An unknown footer type is rejected before an unknown body type.
        if (!footer)
            throw std::runtime_error("Invalid footer type provided");
        if (!body)
            throw std::runtime_error("Invalid body type provided");

        const size_t bodyLength = header->getBodyLength();
        const size_t footerLength = footer->getBufferLength();
        const size_t remaining = buffer->length - headerLength;
        // Same bounds as in parse(): the body and footer must both fit after the header, and extra
        // trailing bytes are allowed.
        if (bodyLength > remaining || remaining - bodyLength < footerLength)
            throw std::runtime_error("Invalid Buffer");
        if (bodyLength > 0) {
            m_pBodyBuffer = buffer->extract(headerLength, bodyLength);
            body->setBuffer(m_pBodyBuffer);
        }
        if (footerLength > 0) {
            m_pFooterBuffer = buffer->extract(headerLength + bodyLength, footerLength);
            footer->setBuffer(m_pFooterBuffer);
        }
        // Body and footer replace the old ones only after every check has passed.
        m_pBody = body;
        m_pFooter = footer;
    } catch (const std::exception&) {
        // The request cannot be read back; callers find its body absent.
        m_isMalformed = true;
    }
}

} // namespace kv
