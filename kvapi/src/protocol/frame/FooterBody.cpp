/*
 * Serialises and computes the two checksum footers of a frame. On the way out, update() joins the
 * bytes of the header and body objects and stores the CRC, which getBuffer() then writes with the
 * other fields. On the way in, setBuffer() reads the stored fields from the footer bytes.
 * validate() recomputes the CRC over the given leading bytes of the frame and sets the valid flag
 * from the comparison.
 */
#include "protocol/frame/FooterBody.h"

#include "base/utilities.h"
#include "protocol/frame/crypto.h"

namespace kv {
namespace V1 {

namespace {

// The bytes a checksum covers on the way out: header ‖ body.
IOBufferPtr headerAndBody(const BaseHeaderPtr& header, const BaseBodyPtr& body)
{
    auto bytes = (header ? header->getBuffer() : IOBufferPtr()) + (body ? body->getBuffer() : IOBufferPtr());
    // operator+ can yield no buffer when both parts are absent; an empty buffer keeps data and
    // length usable by the CRC calls.
    return bytes ? bytes : IOBuffer::newBuffer(0);
}

} // namespace

BaseFooterBody::~BaseFooterBody() = default;

IOBufferPtr SeqCrc16Body::getBuffer() const
{
    auto buffer = IOBuffer::newBuffer(c_length);
    utl::copy::to(buffer->data, m_sequenceNumber);
    utl::copy::to(buffer->data + 1, m_crc16);
    return buffer;
}

void SeqCrc16Body::setBuffer(const IOBufferPtr& buffer)
{
    // A missing or short buffer, under 3 bytes, leaves the previous sequence number and CRC
    // untouched.
    if (!buffer || buffer->length < c_length)
        return;
    utl::copy::from(&m_sequenceNumber, buffer->data);
    utl::copy::from(&m_crc16, buffer->data + 1);
}

void SeqCrc16Body::update(const BaseHeaderPtr& header, const BaseBodyPtr& body)
{
    // The sequence byte goes after header ‖ body; e.g. a 9-byte header, a 4-byte body and sequence
    // 5 give 14 covered bytes, the last one being 5.
    const char sequence = static_cast<char>(m_sequenceNumber);
    auto covered = headerAndBody(header, body)->concatenate(IOBuffer(&sequence, 1));
    m_crc16 = utl::crypto::crc16_ccitt(covered->data, covered->length);
}

// Same coverage as update(): the given header ‖ body bytes, then the sequence
// byte, so that a frame made by update() checks out here.
void SeqCrc16Body::validate(const IOBufferPtr& frame, size_t length)
{
    // This check runs before extract(): asking for more bytes than the frame holds marks the
    // footer invalid instead of reading past the frame.
    if (!frame || length > frame->length) {
        m_isValid = false;
        return;
    }
    const char sequence = static_cast<char>(m_sequenceNumber);
    auto covered = frame->extract(0, length)->concatenate(IOBuffer(&sequence, 1));
    m_isValid = utl::crypto::crc16_ccitt(covered->data, covered->length) == m_crc16;
}

IOBufferPtr Crc8Body::getBuffer() const
{
    auto buffer = IOBuffer::newBuffer(c_length);
    utl::copy::to(buffer->data, m_crc8);
    return buffer;
}

void Crc8Body::setBuffer(const IOBufferPtr& buffer)
{
    if (!buffer || buffer->length < c_length)
        return;
    utl::copy::from(&m_crc8, buffer->data);
}

void Crc8Body::update(const BaseHeaderPtr& header, const BaseBodyPtr& body)
{
    auto covered = headerAndBody(header, body);
    m_crc8 = utl::crypto::crc8_ccitt(covered->data, covered->length);
}

void Crc8Body::validate(const IOBufferPtr& frame, size_t length)
{
    if (!frame || length > frame->length) {
        m_isValid = false;
        return;
    }
    // Unlike the 16-bit footer, no sequence byte is appended, so exactly the first `length` bytes
    // are covered.
    m_isValid = utl::crypto::crc8_ccitt(frame->data, length) == m_crc8;
}

} // namespace V1
} // namespace kv
