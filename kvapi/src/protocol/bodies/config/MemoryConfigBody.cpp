/*
 * Converts the memory-configuration record to and from a fixed byte layout whose length depends on
 * the body's protocol version. hasFlags asks the Protocol feature table whether that version has
 * ExtendedConfigData. getBuffer, setBuffer and getDataSize all decide from that answer, so the
 * version has to be set before either conversion. Each field sits at a fixed byte offset.
 * setBuffer parses into a local record and replaces the stored one only after every field has been
 * read.
 */
#include "protocol/bodies/config/MemoryConfigBody.h"

#include "base/utilities.h"
#include "protocol/frame/KVProtocol.h"

namespace kv {
namespace V1 {

namespace {

// Counts of 16-bit words, not bytes: the byte length is twice these, 64 or 62.
constexpr size_t c_wordsWithFlags = 32;
constexpr size_t c_wordsWithoutFlags = 31;
// A byte offset, not a word count: subVolt ends at byte 32, so the flags start there.
constexpr size_t c_flagsOffset = 32;

} // namespace

MemoryConfigBody::MemoryConfigBody(BodyType bodyType)
    : BaseBody(SohType::Cmd, bodyType)
{
}

bool MemoryConfigBody::hasFlags() const
{
    // The answer is worked out again on every call, so changing the version between calls changes
    // the layout that is used.
    return Protocol(static_cast<int>(getProtocolVersion())).getFeatureSupported(Protocol::ExtendedConfigData);
}

size_t MemoryConfigBody::getDataSize() const
{
    return hasFlags() ? c_wordsWithFlags : c_wordsWithoutFlags;
}

IOBufferPtr MemoryConfigBody::getBuffer() const
{
    const bool flags = hasFlags();
    // With flags this is 2 * 32 = 64 bytes, without it 2 * 31 = 62; bytes after the last field
    // written are left as newBuffer gives them.
    IOBufferPtr buffer = IOBuffer::newBuffer(2 * (flags ? c_wordsWithFlags : c_wordsWithoutFlags));
    char* p = buffer->data;
    utl::copy::to(p + 0, m_data.offsetA);
    utl::copy::to(p + 2, m_data.offsetB);
    utl::copy::to(p + 4, m_data.offsetC);
    utl::copy::to(p + 6, m_data.gainA);
    utl::copy::to(p + 8, m_data.gainB);
    utl::copy::to(p + 10, m_data.gainC);
    // This field is four bytes wide, so the next one starts at 16.
    utl::copy::to(p + 12, m_data.eGainIMG);
    utl::copy::to(p + 16, m_data.unused1);
    utl::copy::to(p + 18, m_data.unused2);
    // Also four bytes wide, up to byte 24.
    utl::copy::to(p + 20, m_data.eGainTRK);
    utl::copy::to(p + 24, m_data.unused3);
    utl::copy::to(p + 26, m_data.unused4);
    utl::copy::to(p + 28, m_data.coolerCutoffThreshold);
    utl::copy::to(p + 30, m_data.subVolt);
    if (flags)
        utl::copy::to(p + c_flagsOffset, m_data.flags);
    return buffer;
}

void MemoryConfigBody::setBuffer(const IOBufferPtr& buffer)
{
    const bool flags = hasFlags();
    // Shorter than the layout of this version: nothing is parsed.
    if (!buffer || buffer->length < 2 * (flags ? c_wordsWithFlags : c_wordsWithoutFlags))
        return;
    const char* p = buffer->data;
    MemoryConfig::Payload data;
    utl::copy::from(&data.offsetA, p + 0);
    utl::copy::from(&data.offsetB, p + 2);
    utl::copy::from(&data.offsetC, p + 4);
    utl::copy::from(&data.gainA, p + 6);
    utl::copy::from(&data.gainB, p + 8);
    utl::copy::from(&data.gainC, p + 10);
    utl::copy::from(&data.eGainIMG, p + 12);
    utl::copy::from(&data.unused1, p + 16);
    utl::copy::from(&data.unused2, p + 18);
    utl::copy::from(&data.eGainTRK, p + 20);
    utl::copy::from(&data.unused3, p + 24);
    utl::copy::from(&data.unused4, p + 26);
    utl::copy::from(&data.coolerCutoffThreshold, p + 28);
    utl::copy::from(&data.subVolt, p + 30);
    // Without the field the flags read 0, not what an earlier record held.
    if (flags)
        utl::copy::from(&data.flags, p + c_flagsOffset);
    // Assigned only after every read has finished, so a short buffer leaves the stored record
    // whole.
    m_data = data;
}

size_t MemoryConfigBody::getBufferLength() const
{
    // In bytes: 64 with the flags word, 62 without.
    return 2 * getDataSize();
}

std::string MemoryConfigBody::getMessageDataString() const
{
    return "";
}

} // namespace V1
} // namespace kv
