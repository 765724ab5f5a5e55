#pragma once

#include "download/DownloadStatistics.h"
#include "download/IDownloadSensor.h"
#include "download/PacketTrackerBitset.h"
#include "download/ReceptionPacer.h"
#include "image/IImageAlgorithm.h"
#include "image/IImageMetadata.h"
#include "peripheral/Peripheral.h"
#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"
#include "transport/IOHandler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kv {

class CommExt;

// Turns the packets of one camera's image into a finished image: a handler
// on the camera's transport (it asks for packets and receives them) and a
// component of the camera.
class IImageProcessor : public IOHandler, public Peripheral {
public:
    using PacketList = V2::TStartDownloadRequest;
    using TimePoint = std::chrono::system_clock::time_point;

    // Bytes per packet until the camera says otherwise.
    static constexpr uint16_t c_defaultPacketSize = 6404;

    IImageProcessor(IDownloadSensor& sensor, ICameraLink& camera, Comm& comm);
    ~IImageProcessor() override;

    // Blocks until the image is complete or the download has failed.
    virtual void receivePackets() = 0;
    virtual void setImageMetadata(IImageMetadataPtr metadata);
    // Padding the camera injects is handled by the stream processor only.
    virtual void setInjectedPxCount(uint8_t) {}
    // Nothing received, no transfer running.
    virtual void reset();
    virtual bool imageIsComplete();

    void setPostProcessing(const IImageAlgorithmList& chain);
    IImageAlgorithmList getPostProcessing();
    // A new count re-initialises the tracker for ids 0 to n - 1.
    void setExpectedPacketCount(uint32_t count);
    uint32_t getExpectedPacketCount() const { return m_expPacketsIn.load(); }
    void setPacketSize(uint16_t bytes);
    uint16_t getPacketSize();
    bool hasPacket(uint32_t id);
    bool receivePacket(uint32_t id);
    size_t packetsOutstanding();
    void setExpTimestamp(TimePoint start);
    TimePoint getExpTimestamp();
    IImageMetadataPtr getImageMetadata();
    // The StartDownload exchange whose promise the application waits on.
    void setPacket(MessageContextPtr context);
    MessageContextPtr getPacket();
    bool getXferInProgress() const { return m_xferInProgress.load(); }
    void setXferInProgress(bool inProgress) { m_xferInProgress.store(inProgress); }

    // The last download's statistics (also handed to the sensor when it ends).
    DownloadStatistics getStatistics();

    // This download's StartDownload answer was lost and its record is the one
    // the sensor expected; when no packet at all comes, it fails with
    // `refusal`, the camera's word on the request sent again (or with the
    // usual text when that is empty).
    void setAnswerLost(EStatusCode status, const std::string& refusal);

protected:
    // The transport's raw access, or null when it has none.
    CommExt* rawComm();
    // The download's promise, when there is one.
    PromisePtr promise();
    // Settles the download: the statistics go to the log and the sensor, then
    // the promise completes (empty error) or fails with the text.
    void finish(bool complete, const std::string& error);
    // Fails the download once the pacer gave it up: `text`, or the camera's
    // refusal of a download whose lost answer brought no packet.
    void giveUp(const std::string& text);
    // Hands the figures so far to the sensor, a few times a second, so that an
    // application can show a large download's progress while it runs.
    void publishProgress(std::chrono::steady_clock::time_point now);
    // Runs the chain in order; an algorithm that throws leaves the image as it was.
    ImageExtPtr postProcess(ImageExtPtr image);
    void log(logging::ELogSeverity severity, const std::string& text);

    IDownloadSensor& m_sensor;
    IImageAlgorithmList m_postProc;
    std::mutex m_mutex;
    std::atomic<uint32_t> m_expPacketsIn{0};
    std::atomic<uint32_t> m_rcvPacketsIn{0};
    uint16_t m_packetSize = c_defaultPacketSize;
    TimePoint m_startExpTimestamp{};
    MessageContextPtr m_pPacket;
    IImageMetadataPtr m_pMetadata;
    std::atomic<bool> m_xferInProgress{false};
    PacketTrackerBitset m_retransmitBundle;

    // Counted by the reception loop; only the downloading thread touches them.
    DownloadStatistics m_stats;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastProgress;
    // When rounds end, what they ask for, when the download is given up.
    ReceptionPacer m_pacer;
    // Set by setAnswerLost for one download.
    EStatusCode m_refusalStatus = EStatusCode::Success;
    std::string m_refusal;

private:
    // A copy of m_stats made when the download ended, under m_mutex.
    DownloadStatistics m_lastStats;
};

using IImageProcessorPtr = std::shared_ptr<IImageProcessor>;

} // namespace kv
