/*
 * Reads a request datagram's header and footer into a RequestFrame, and later builds the answer
 * frame from that same record. read stores what encode copies back: the body type, the sensor id,
 * the footer kind and the sequence number. A frame that is wrong in itself is not dropped but gets
 * a frameStatus, so it is still answered. encode attaches the body only on Success and then lets
 * the footer compute its check over the header and payload.
 */
#include "firmware/FrameCodec.h"

#include "protocol/frame/FooterBody.h"
#include "protocol/frame/HeaderBody.h"

namespace kvsim {

using kv::IOBufferPtr;
namespace V1 = kv::V1;

bool FrameCodec::isUnanswered(uint8_t bodyType)
{
    return bodyType == kv::SetNetworkConfig || bodyType == kv::SetImageChannels;
}

bool FrameCodec::isSensorRequest(uint8_t bodyType)
{
    // Lists the body types addressed to a sensor by the header's sensor id. Anything not listed,
    // including unknown values, returns false.
    switch (bodyType) {
    case kv::GetSensorInfo:
    case kv::GetSensorSettings:
    case kv::SetSensorSettings:
    case kv::GetSensorCalibration:
    case kv::SetSensorCalibration:
    case kv::GetSubframe:
    case kv::SetSubframe:
    case kv::StartExposure:
    case kv::AbortExposure:
    case kv::StartDownload:
    case kv::PacketRequest:
    case kv::GetFrameRequest:
    case kv::GetHiddenSensorSetting:
    case kv::SetHiddenSensorSetting:
    case kv::SetSubframeExt:
    case kv::PacketRequestExt:
    case kv::GetImageMetadata:
        return true;
    default:
        return false;
    }
}

IOBufferPtr FrameCodec::encode(const RequestFrame& request, kv::EStatusCode status, const kv::BaseBodyPtr& body)
{
    auto header = std::make_shared<V1::ResponseHeaderBody>();
    header->setSoh(kv::Cmd);
    header->setBodyType(request.bodyType);
    header->setHeaderType(kv::V1Response);
    header->setFooterType(request.footerType);
    header->setStatusCode(status);
    header->setSensorId(request.sensorId);
    // An error answer carries no body even when the caller passes one, so its body length is 0.
    const kv::BaseBodyPtr payload = status == kv::Success ? body : nullptr;
    header->setBodyLength(payload ? static_cast<uint32_t>(payload->getBufferLength()) : 0);
    // The answer's footer kind is copied from the request. When the factory gives no footer, the
    // frame ends after the payload.
    auto footer = kv::V1BodyFactory().generateFooter(static_cast<kv::FooterType>(request.footerType));
    // A sequenced footer echoes the request's sequence number, so the answer can be matched to its
    // request.
    if (const auto sequenced = std::dynamic_pointer_cast<V1::SeqCrc16Body>(footer))
        sequenced->setSequenceNumber(request.sequence);
    // The footer is updated last, once header and payload are final, because its check is computed
    // from them.
    if (footer)
        footer->update(header, payload);
    return header->getBuffer() + (payload ? payload->getBuffer() : IOBufferPtr()) +
           (footer ? footer->getBuffer() : IOBufferPtr());
}

bool FrameCodec::read(const IOBufferPtr& frame, RequestFrame& request)
{
    const size_t headerLength = V1::RequestHeaderBody::c_length;
    // A frame shorter than a header has nothing that can be read, so it gets no answer at all.
    if (!frame || frame->length < headerLength)
        return false;
    V1::RequestHeaderBody header;
    header.setBuffer(frame);
    request.bodyType = header.getBodyType();
    request.sensorId = header.getSensorId();
    request.bodyLength = header.getBodyLength();
    // This is set before any early return so that an error answer carries no footer. Only a footer
    // that is read successfully below restores the request's kind.
    request.footerType = kv::V1None;
    // Foreign datagrams and other cameras' answers are not answered: two
    // cameras would otherwise answer each other's errors for ever.
    if (header.getSoh() != kv::Cmd || header.getHeaderType() == kv::V1Response)
        return false;
    // A frame with the command start byte but an unknown header type is still answered, with the
    // status alone.
    if (header.getHeaderType() != kv::V1Request) {
        request.frameStatus = kv::InvalidHeaderType;
        return true;
    }
    auto footer = kv::V1BodyFactory().generateFooter(static_cast<kv::FooterType>(header.getFooterType()));
    if (!footer) {
        request.frameStatus = kv::InvalidFooterType;
        return true;
    }
    const size_t footerLength = footer->getBufferLength();
    const size_t remaining = frame->length - headerLength;
    // A datagram is one frame; bytes after the footer (the pad byte of the
    // fixed-layout frames) are ignored.
    if (request.bodyLength > remaining || remaining - request.bodyLength < footerLength) {
        request.frameStatus = kv::InvalidMessageLength;
        return true;
    }
    request.body = frame->extract(headerLength, request.bodyLength);
    if (footerLength > 0) {
        footer->setBuffer(frame->extract(headerLength + request.bodyLength, footerLength));
        // Validation gets the whole frame and the footer's offset, so the check can cover the
        // bytes before the footer.
        footer->validate(frame, headerLength + request.bodyLength);
        // The answer carries the same kind of footer, with the request's sequence number.
        request.footerType = header.getFooterType();
        if (const auto sequenced = std::dynamic_pointer_cast<V1::SeqCrc16Body>(footer))
            request.sequence = sequenced->getSequenceNumber();
        // With a bad checksum the body, footer kind and sequence are still kept, so the error
        // answer uses the request's footer.
        if (!footer->isValid())
            request.frameStatus = kv::BadChecksum;
    }
    return true;
}

} // namespace kvsim
