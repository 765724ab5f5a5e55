#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "firmware/CameraFrame.h"
#include "firmware/ImageBurst.h"
#include "protocol/bodies/sensor/SetImageChannelsBody.h"

namespace kvsim {

// The images a camera holds for download and the datagrams that carry them:
// packets as response frames (message mode) and raw stream datagrams sent to
// the host's image channels (stream mode). Builds datagrams; sends nothing.
class ImageTransfer {
public:
    // A range of packet ids: first and count.
    using Range = std::pair<uint32_t, uint32_t>;

    // Where stream datagrams go, as the host's SetImageChannels said.
    void setChannels(const kv::V1::SetImageChannelsBody& channels) { m_channels = channels; }
    const kv::V1::SetImageChannelsBody& channels() const { return m_channels; }
    // The channels with an address and a port, in order; empty: the requester.
    std::vector<ImageDestination> destinations() const;

    // The frame a sensor holds from its last StartDownload; null before one.
    void hold(const CameraFramePtr& frame) { m_frames[frame->sensorId] = frame; }
    CameraFramePtr frame(uint8_t sensorId) const;

    // Packets `ids` as response frames of `bodyType` (PacketRequest or PacketRequestExt),
    // with the footer kind and sequence number of the request. Ids past the frame are skipped.
    ImageBurstPtr packetFrames(const CameraFramePtr& frame, uint8_t bodyType, uint8_t footerType, uint8_t sequence,
                               const std::vector<uint32_t>& ids) const;
    // The whole frame as one GetFrameRequest response frame.
    ImageBurstPtr wholeFrame(const CameraFramePtr& frame, uint8_t footerType, uint8_t sequence) const;
    // Packets of the ranges as stream datagrams, to the image channels by packet id.
    ImageBurstPtr streamDatagrams(const CameraFramePtr& frame, const std::vector<Range>& ranges) const;

    // Every packet of the frame, in order.
    static std::vector<uint32_t> allPackets(const CameraFrame& frame);

private:
    kv::V1::SetImageChannelsBody m_channels;
    std::map<uint8_t, CameraFramePtr> m_frames;
};

} // namespace kvsim
