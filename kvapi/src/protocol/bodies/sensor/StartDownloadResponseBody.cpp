/*
 * Holds the StartDownload answer as a shared image-metadata record. Parsing picks a V1 or V2
 * record from the payload length and lets that record read the bytes; serializing, length and the
 * log rendering all delegate to whatever record is held. The pointer can be swapped through
 * setImageMetadata, so each method checks it for null.
 */
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"

#include "image/ImageMetadata.h"

#include <sstream>
#include <stdexcept>

namespace kv {
namespace V1 {

// A V1 record is created up front, so the metadata is non-null even before any buffer is parsed.
StartDownloadResponseBody::StartDownloadResponseBody()
    : BaseBody(SohType::Cmd, BodyType::StartDownload)
    , m_pImgMetadata(std::make_shared<TImageMetadataV1>())
{
}

StartDownloadResponseBody::StartDownloadResponseBody(IOBufferPtr buffer)
    : StartDownloadResponseBody()
{
    StartDownloadResponseBody::setBuffer(buffer);
}

IOBufferPtr StartDownloadResponseBody::getBuffer() const
{
    // With no record held, an empty pointer is returned rather than a buffer.
    return m_pImgMetadata ? m_pImgMetadata->getBuffer() : IOBufferPtr();
}

void StartDownloadResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    if (!buffer || buffer->length == 0)
        throw std::invalid_argument("StartDownload's body buffer was empty");
    IImageMetadataPtr record;
    // The length alone decides the version; the record's own setBuffer then reads the bytes.
    if (IImageMetadata::getVersionFromLength(buffer->length) == IImageMetadata::V1)
        record = std::make_shared<TImageMetadataV1>();
    else
        record = std::make_shared<TImageMetadataV2>();
    record->setBuffer(buffer);
    // The member is replaced only after the record parsed, so if record->setBuffer throws, the
    // previous record stays in place.
    m_pImgMetadata = std::move(record);
}

size_t StartDownloadResponseBody::getBufferLength() const
{
    // Zero length when no record is held.
    return m_pImgMetadata ? m_pImgMetadata->getSize() : 0;
}

std::string StartDownloadResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Response Data";
    if (m_pImgMetadata)
        m_pImgMetadata->print(out);
    return out.str();
}

} // namespace V1
} // namespace kv
