#pragma once

#include "download/IImageProcessor.h"
#include "download/PacketFrame.h"
#include "image/ImageExt.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

class Message;

// Message mode: the camera sends the image as numbered PacketRequest answers,
// one packet each, and sends missing ones again when asked with PacketRequest
// requests listing their ids. Every packet but the last carries the same
// number of pixels; its pixels are copied straight to their place in the frame.
//
// On a transport with raw access (the network) the packets are read in place
// from the transport's queue; elsewhere they arrive through the transport's
// dispatch (receiveMessage). The camera sends the whole frame after its
// StartDownload answer; what is missing once that round is over is asked for
// again, as the pacer (ReceptionPacer) decides, the same way as in stream mode.
class ImageProcessor : public IImageProcessor {
public:
    using Placement = PacketFrame::Placement;

    // Pause after finding nothing queued.
    static constexpr std::chrono::microseconds c_idleWait{200};
    // The first round: the camera begins right after its StartDownload answer.
    static constexpr std::chrono::milliseconds c_rxTimeout{1000};
    // Rounds in a row without a new packet before the download is given up.
    static constexpr uint32_t c_maxRounds = ReceptionPacer::c_maxFruitlessRounds;
    // The whole download is given up after this much time, plus the time the
    // frame takes at c_minBytesPerSecond (or at the rate seen, when slower).
    static constexpr std::chrono::milliseconds c_baseTimeBudget = ReceptionPacer::c_baseBudget;
    static constexpr uint64_t c_minBytesPerSecond = ReceptionPacer::c_nominalBytesPerSecond;
    // Ids per PacketRequest, and the largest id one can carry.
    static constexpr size_t c_idsPerRequest = 500;
    static constexpr uint32_t c_maxRequestableId = 0xFFFF;
    // Packets kept aside while the packet size is not yet known.
    static constexpr size_t c_maxHeldPackets = PacketFrame::c_maxHeldPackets;

    // Sizes the download from the record; an empty record throws
    // std::invalid_argument "Image Metadata was empty".
    ImageProcessor(MessageContextPtr context, IImageMetadataPtr metadata, IDownloadSensor& sensor,
                   ICameraLink& camera, Comm& comm);
    ~ImageProcessor() override;

    void sendMessage() override;
    // PacketRequest and GetFrameRequest answers of this image; never claims
    // them, the download settles its promise itself.
    bool receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context) override;
    // Receives until the image is complete, or until the pacer gives the
    // download up; then stores the image in the sensor and settles the promise.
    void receivePackets() override;
    void reset() override;
    bool imageIsComplete() override;

    // What the camera's subframe answer announced (packets per frame, payload
    // bytes per packet); used when it agrees with the frame's size.
    void setAnnouncedPackets(uint32_t count, uint32_t bytes);
    // Bytes of the id at the start of each packet (2, or 4 with extended ids).
    void setPacketIdWidth(size_t bytes);
    size_t getPacketIdWidth() const { return m_packets.getIdWidth(); }

    // One packet's pixels (little-endian bytes) into the frame.
    Placement placePacket(uint32_t id, const uint8_t* pixels, size_t count);
    // One received datagram: a PacketRequest answer of this sensor, checked
    // against its own length before anything is read.
    Placement placeDatagram(const uint8_t* data, size_t length);

    // Ids not yet received, ascending.
    std::vector<uint32_t> getMissingPackets();
    uint32_t getReceivedPacketCount() const { return m_receivedPacketCount.load(); }
    bool getImageComplete() const { return m_imageComplete.load(); }
    // Pixels per packet; 0 while not yet known.
    uint32_t getPixelsPerPacket() const { return m_packets.getPixelsPerPacket(); }
    size_t getFramePixels() const { return m_packets.getPixels(); }
    ImageBufferPtr getFrame() const { return m_packets.getBuffer(); }
    bool isThisImage(const Message& response, const EndpointPtr& sender);
    // How long the whole download may take before any packet came: grows
    // with the frame (and later with the rate the link shows, when slower).
    std::chrono::milliseconds getTimeBudget() const;
    // The text a failed download ends with.
    std::string failureText();

private:
    // What the frame took in since `before` goes to the counters; once the
    // packet size is known, the expected count follows it.
    void account(const PacketFrame::Tally& before);
    // One round of reception, until the image is complete or the pacer ends it.
    void rawPass(CommExt& comm);
    void dispatchPass();
    // A packet (or a duplicate) came: the pacer and the waiting application hear of it.
    void arrived(Placement placed, uint64_t bytesBefore);
    void requestMissing();
    void sendRequest(const std::vector<uint16_t>& ids);
    ImagePtr constructImage();
    // The last packet id of the frame, while the packet size is unknown c_unknownLast.
    uint64_t lastId() const;

    DownloadMetadata_t m_download{};
    uint32_t m_sensorId = 0;
    // Its tracker is the base's m_retransmitBundle; placed under m_placeMutex.
    PacketFrame m_packets;
    std::atomic<uint32_t> m_receivedPacketCount{0};
    std::atomic<bool> m_imageComplete{false};
    BodyType m_frameXferMessage = PacketRequest;
    std::mutex m_placeMutex;
};

using ImageProcessorPtr = std::shared_ptr<ImageProcessor>;

} // namespace kv
