#include "firmware/ImageTransfer.h"

#include "firmware/MarginValues.h"
#include "protocol/frame/FrameTypes.h"
#include "protocol/frame/crypto.h"

#include <cstring>
#include <numeric>

namespace kvsim {

namespace {

constexpr size_t c_responseHeader = 10;
constexpr size_t c_streamHeader = 16; // response header, sequence number, offsets

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

void responseHeader(uint8_t* p, uint8_t bodyType, uint8_t footerType, uint8_t sensorId, uint32_t bodyLength)
{
    p[0] = kv::Cmd;
    p[1] = bodyType;
    p[2] = kv::V1Response;
    p[3] = footerType;
    p[4] = kv::Success;
    p[5] = sensorId;
    put32(p + 6, bodyLength);
}

size_t footerLength(uint8_t footerType)
{
    switch (footerType) {
    case kv::V1SeqCrc16: return 3;
    case kv::V1CRC8: return 1;
    default: return 0;
    }
}

// The footer of a frame whose head and body are given, at `tail`.
void writeFooter(uint8_t* tail, uint8_t footerType, uint8_t sequence, const uint8_t* head, size_t headLength,
                 const uint8_t* body, size_t bodyLength)
{
    if (footerLength(footerType) == 0)
        return;
    std::vector<char> whole(head, head + headLength);
    whole.insert(whole.end(), body, body + bodyLength);
    if (footerType == kv::V1CRC8) {
        tail[0] = utl::crypto::crc8_ccitt(whole.data(), whole.size());
    } else {
        // The sequence number is covered after the body.
        tail[0] = sequence;
        whole.push_back(static_cast<char>(sequence));
        put16(tail + 1, utl::crypto::crc16_ccitt(whole.data(), whole.size()));
    }
}

} // namespace

std::vector<ImageDestination> ImageTransfer::destinations() const
{
    std::vector<ImageDestination> all;
    const auto add = [&all](uint32_t address, uint16_t port) {
        if (address != 0 && port != 0)
            all.push_back({address, port});
    };
    add(m_channels.nic1_ip, m_channels.nic1_port1);
    add(m_channels.nic1_ip, m_channels.nic1_port2);
    add(m_channels.nic2_ip, m_channels.nic2_port1);
    add(m_channels.nic2_ip, m_channels.nic2_port2);
    return all;
}

CameraFramePtr ImageTransfer::frame(uint8_t sensorId) const
{
    const auto it = m_frames.find(sensorId);
    return it == m_frames.end() ? nullptr : it->second;
}

std::vector<uint32_t> ImageTransfer::allPackets(const CameraFrame& frame)
{
    std::vector<uint32_t> ids(frame.packetCount);
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

ImageBurstPtr ImageTransfer::packetFrames(const CameraFramePtr& frame, uint8_t bodyType, uint8_t footerType,
                                          uint8_t sequence, const std::vector<uint32_t>& ids) const
{
    auto burst = std::make_shared<ImageBurst>();
    burst->frame = frame->pixels;
    burst->frameId = frame->id;
    const size_t idBytes = frame->packetIdBytes == 4 ? 4 : 2;
    const size_t head = c_responseHeader + idBytes;
    const size_t tail = footerLength(footerType);
    burst->storage.resize(ids.size() * (head + tail));
    burst->datagrams.reserve(ids.size());
    const auto* pixels = reinterpret_cast<const uint8_t*>(frame->pixels->data());
    for (uint32_t id : ids) {
        size_t first = 0;
        uint32_t count = 0;
        if (!frame->packetSpan(id, first, count))
            continue;
        ImageDatagram d;
        d.packetId = id;
        d.headOffset = static_cast<uint32_t>(burst->datagrams.size() * (head + tail));
        d.headLength = static_cast<uint32_t>(head);
        d.body = pixels + 2 * first;
        d.bodyLength = 2 * count;
        d.tailOffset = static_cast<uint32_t>(d.headOffset + head);
        d.tailLength = static_cast<uint32_t>(tail);
        uint8_t* h = burst->storage.data() + d.headOffset;
        responseHeader(h, bodyType, footerType, frame->sensorId, static_cast<uint32_t>(idBytes + d.bodyLength));
        if (idBytes == 4)
            put32(h + c_responseHeader, id);
        else
            put16(h + c_responseHeader, id);
        writeFooter(burst->storage.data() + d.tailOffset, footerType, sequence, h, head, d.body, d.bodyLength);
        burst->datagrams.push_back(d);
    }
    return burst;
}

ImageBurstPtr ImageTransfer::wholeFrame(const CameraFramePtr& frame, uint8_t footerType, uint8_t sequence) const
{
    auto burst = std::make_shared<ImageBurst>();
    burst->frame = frame->pixels;
    burst->frameId = frame->id;
    const size_t tail = footerLength(footerType);
    burst->storage.resize(c_responseHeader + tail);
    ImageDatagram d;
    d.headLength = static_cast<uint32_t>(c_responseHeader);
    d.body = reinterpret_cast<const uint8_t*>(frame->pixels->data());
    d.bodyLength = static_cast<uint32_t>(2 * frame->pixels->size());
    d.tailOffset = static_cast<uint32_t>(c_responseHeader);
    d.tailLength = static_cast<uint32_t>(tail);
    uint8_t* h = burst->storage.data();
    responseHeader(h, kv::GetFrameRequest, footerType, frame->sensorId, d.bodyLength);
    writeFooter(h + d.tailOffset, footerType, sequence, h, c_responseHeader, d.body, d.bodyLength);
    burst->datagrams.push_back(d);
    return burst;
}

ImageBurstPtr ImageTransfer::streamDatagrams(const CameraFramePtr& frame, const std::vector<Range>& ranges) const
{
    auto burst = std::make_shared<ImageBurst>();
    burst->frame = frame->pixels;
    burst->frameId = frame->id;
    burst->destinations = destinations();
    const size_t channels = burst->destinations.size();
    const size_t padding = frame->injectorPadding;
    const size_t head = c_streamHeader + padding;
    size_t total = 0;
    for (const Range& r : ranges)
        total += r.first < frame->packetCount ? std::min<size_t>(r.second, frame->packetCount - r.first) : 0;
    burst->storage.resize(total * head);
    burst->datagrams.reserve(total);
    const auto* pixels = reinterpret_cast<const uint8_t*>(frame->pixels->data());
    for (const Range& r : ranges) {
        for (uint64_t id = r.first; id < uint64_t(r.first) + r.second && id < frame->packetCount; ++id) {
            size_t first = 0;
            uint32_t count = 0;
            if (!frame->packetSpan(static_cast<uint32_t>(id), first, count))
                continue;
            ImageDatagram d;
            d.packetId = static_cast<uint32_t>(id);
            d.headOffset = static_cast<uint32_t>(burst->datagrams.size() * head);
            d.headLength = static_cast<uint32_t>(head);
            d.body = pixels + 2 * first;
            d.bodyLength = 2 * count;
            d.destination = channels ? static_cast<uint16_t>(id % channels) : 0;
            uint8_t* h = burst->storage.data() + d.headOffset;
            responseHeader(h, kv::PacketRequestExt, kv::V1None, frame->sensorId,
                           static_cast<uint32_t>(6 + padding + d.bodyLength));
            put32(h + 10, d.packetId);
            // The column the packet starts at, within its line.
            put16(h + 14, (d.packetId % frame->packetsPerLine) * frame->lineOffset);
            std::memset(h + c_streamHeader, MarginValues::c_injectorPadding, padding);
            burst->datagrams.push_back(d);
        }
    }
    return burst;
}

} // namespace kvsim
