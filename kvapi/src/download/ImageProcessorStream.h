#pragma once

#include "download/IImageProcessor.h"
#include "image/ImageExt.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Stream mode (IMX sensors on the network): the camera streams the packets
// asked for with PacketRequestExt ranges as raw datagrams; each is copied
// once, from the transport's queue straight to its place in a full-frame
// buffer. The processor lives as long as its sensor and keeps two frame
// buffers: the published image keeps its pixels until the next download is
// complete.
//
// Per download, in this order: setImageMetadata, setPacket, setInjectorPadding,
// reset, softwareSubframe, setExpTimestamp, setPostProcessing, sendMessage,
// receivePackets. The rounds of requests are paced as in message mode
// (ReceptionPacer): each asks for what is missing once the last is over.
class ImageProcessorStream : public IImageProcessor {
public:
    enum class Placement { Placed, Duplicate, Foreign, Malformed };

    // Rounds in a row without a new packet before the download is given up.
    static constexpr uint8_t c_maxRetries = ReceptionPacer::c_maxFruitlessRounds;
    // Pause after finding nothing queued.
    static constexpr std::chrono::microseconds c_idleWait{200};
    // Response header, packet id and offsets before the padding and pixels.
    static constexpr size_t c_packetHeaderLength = 16;
    static constexpr uint8_t c_defaultPacketsPerLine = 3;

    ImageProcessorStream(IDownloadSensor& sensor, ICameraLink& camera, Comm& comm);
    ~ImageProcessorStream() override;

    // Asks for every outstanding range, c_maxBundleSize ranges a
    // PacketRequestExt, and begins a round of reception; throws
    // std::runtime_error "This Comm does not support image streaming" on a
    // transport without raw access.
    void sendMessage() override;
    // No message frames: everything arrives raw.
    bool receiveMessage(const Message&, EndpointPtr, MessageContextPtr) override { return false; }
    // Until the frame is complete or the pacer gives the download up (rounds
    // of silence, time budget); then the image is stored in the sensor and the
    // promise settled.
    void receivePackets() override;
    // Stores the record and sizes the buffers for its width and height.
    void setImageMetadata(IImageMetadataPtr metadata) override;
    // Tracker cleared, the swap buffer zeroed, statistics restarted.
    void reset() override;
    virtual void setInjectorPadding(uint8_t bytes);

    void initializeBuffer(size_t width, size_t height);
    PacketList getOutstandingPackets() const { return m_retransmitBundle.get_missing_packets(); }
    ImageExtPtr getImage();
    void setImage(ImageExtPtr image);
    // The buffer the published image holds, and the one the next download fills.
    ImageBufferPtr getImageBuffer() const { return m_pImgBuffer; }
    ImageBufferPtr getSwapBuffer() const { return m_pSwapBuffer; }
    size_t getImgLength() const { return m_imgSize; }
    void setPacketsPerLine(uint8_t packets);
    uint8_t getPacketsPerLine();
    uint8_t getInjectorPadding();
    uint8_t getInjectorPaddingPx() { return static_cast<uint8_t>(getInjectorPadding() / 2); }
    // Marks the packets of the lines outside [top, top + height) as received,
    // so that only the wanted lines are asked for.
    void softwareSubframe(uint32_t top, uint32_t height);
    // Marks the packets that start past the end of a line as received: a frame
    // narrower than the line offset has pixels only in the first packets of
    // each line, and the others need not be asked for.
    void skipEmptyPackets(uint32_t lineOffset);

    // Pixels between the starts of two packets of one line; receivePackets
    // takes it from the sensor.
    void setLineOffset(uint32_t pixels) { m_lineOffset = pixels; }
    uint32_t getLineOffset() const { return m_lineOffset; }
    // One datagram into the swap buffer, read only within its length: a
    // datagram whose announced body does not fit is malformed, and a packet's
    // pixels never run past the end of its line.
    Placement placeDatagram(const uint8_t* data, size_t length);
    // The packets of the wanted lines, and how many of them arrived.
    size_t getWantedPackets() const;
    size_t getWantedReceived() const;
    std::string failureText() const;

private:
    void publish();
    // One round of reception, until the frame is complete or the camera is quiet.
    void awaitByPolling(CommExt& raw, const PromisePtr& download);
    void awaitThroughSink(const PromisePtr& download);
    // Hands the transport's receive thread the placing of packets; false when
    // the transport cannot. Packets already queued are placed first.
    bool installSink(CommExt& raw);
    // Counts a datagram; a packet (or a duplicate) goes to the pacer.
    void countPlacement(Placement placed, uint64_t bytesBefore);

    ImageExtPtr m_pImg;
    ImageBufferPtr m_pImgBuffer;
    ImageBufferPtr m_pSwapBuffer;
    size_t m_imgSize = 0;
    size_t m_imgWidth = 0;
    size_t m_imgHeight = 0;
    uint8_t m_injectPadding = 0;
    uint8_t m_pktsPerLine = c_defaultPacketsPerLine;
    // Packets marked received by softwareSubframe.
    size_t m_skipped = 0;
    // The next frame is already zero: a second reset before its download skips the pass.
    bool m_swapZeroed = false;
    uint32_t m_lineOffset = 0;

    // While a sink runs, the tracker, the frame and the statistics belong to
    // whoever holds m_sinkMutex: the receive thread places, the download waits.
    // Recursive: a transport may run the sink inside the request's own write.
    std::recursive_mutex m_sinkMutex;
    std::condition_variable_any m_sinkCv;
    // A packet came since the application's wait was last refreshed.
    bool m_placedSinceUpdate = false;
};

using ImageProcessorStreamPtr = std::shared_ptr<ImageProcessorStream>;

} // namespace kv
