#include "download/IImageProcessor.h"

#include "image/ImageExt.h"
#include "transport/CommExt.h"
#include "transport/Promise.h"

#include <exception>
#include <utility>

namespace kv {

namespace {
// Often enough for a progress line, rarely enough to cost nothing per packet.
constexpr auto c_progressPeriod = std::chrono::milliseconds(100);
} // namespace

IImageProcessor::IImageProcessor(IDownloadSensor& sensor, ICameraLink& camera, Comm& comm)
    : Peripheral(camera, comm), m_sensor(sensor)
{
}

IImageProcessor::~IImageProcessor() = default;

void IImageProcessor::setImageMetadata(IImageMetadataPtr metadata)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pMetadata = std::move(metadata);
}

IImageMetadataPtr IImageProcessor::getImageMetadata()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pMetadata;
}

void IImageProcessor::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retransmitBundle.reset();
    m_rcvPacketsIn.store(0);
    m_xferInProgress.store(false);
}

bool IImageProcessor::imageIsComplete()
{
    return m_retransmitBundle.is_complete();
}

void IImageProcessor::setPostProcessing(const IImageAlgorithmList& chain)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postProc = chain;
}

IImageAlgorithmList IImageProcessor::getPostProcessing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_postProc;
}

void IImageProcessor::setExpectedPacketCount(uint32_t count)
{
    if (count == m_expPacketsIn.load() && !m_retransmitBundle.empty())
        return;
    m_expPacketsIn.store(count);
    if (count > 0)
        m_retransmitBundle.initialize(count - 1);
    else
        m_retransmitBundle = PacketTrackerBitset();
}

void IImageProcessor::setPacketSize(uint16_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packetSize = bytes;
}

uint16_t IImageProcessor::getPacketSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packetSize;
}

bool IImageProcessor::hasPacket(uint32_t id)
{
    return m_retransmitBundle.has_received(id);
}

bool IImageProcessor::receivePacket(uint32_t id)
{
    return m_retransmitBundle.receive_packet(id);
}

size_t IImageProcessor::packetsOutstanding()
{
    return m_retransmitBundle.missing_count();
}

void IImageProcessor::setExpTimestamp(TimePoint start)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startExpTimestamp = start;
}

IImageProcessor::TimePoint IImageProcessor::getExpTimestamp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startExpTimestamp;
}

void IImageProcessor::setPacket(MessageContextPtr context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pPacket = std::move(context);
}

MessageContextPtr IImageProcessor::getPacket()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pPacket;
}

DownloadStatistics IImageProcessor::getStatistics()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastStats;
}

void IImageProcessor::setAnswerLost(EStatusCode status, const std::string& refusal)
{
    m_stats.recoveredStartDownloads = 1;
    m_refusalStatus = status;
    m_refusal = refusal;
}

void IImageProcessor::giveUp(const std::string& text)
{
    log(logging::eDEBUG, "Image download given up: " + m_pacer.whyGivenUp());
    // Nothing came: the camera refused the request sent again for a reason of its own.
    if (m_stats.recoveredStartDownloads && m_stats.packetsReceived == 0 && !m_refusal.empty()) {
        m_stats.recoveredStartDownloads = 0;
        if (const PromisePtr download = promise())
            download->setErrorCode(m_refusalStatus);
        log(logging::eERRORL1, m_refusal);
        finish(false, m_refusal);
        return;
    }
    log(logging::eERRORL1, text);
    finish(false, text);
}

void IImageProcessor::publishProgress(std::chrono::steady_clock::time_point now)
{
    if (now - m_lastProgress < c_progressPeriod)
        return;
    m_lastProgress = now;
    DownloadStatistics progress = m_stats;
    progress.complete = false;
    progress.duration = std::chrono::duration_cast<std::chrono::microseconds>(now - m_started);
    m_sensor.setDownloadStatistics(progress);
}

CommExt* IImageProcessor::rawComm()
{
    return dynamic_cast<CommExt*>(&m_comm);
}

PromisePtr IImageProcessor::promise()
{
    const MessageContextPtr context = getPacket();
    return context ? context->getPromise() : nullptr;
}

void IImageProcessor::log(logging::ELogSeverity severity, const std::string& text)
{
    m_camera.log(severity, text);
}

void IImageProcessor::finish(bool complete, const std::string& error)
{
    m_stats.complete = complete;
    m_stats.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_started);
    // From the request that started the download, where there is one: the
    // camera's answer and the first packets came before the reception began.
    if (const PromisePtr download = promise()) {
        const auto sinceRequest = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now() - download->getCreated());
        if (sinceRequest > m_stats.duration)
            m_stats.duration = sinceRequest;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastStats = m_stats;
    }
    log(logging::eINFO, m_stats.toString());
    log(logging::eDEBUG, "Image download: " + std::to_string(m_stats.requestRounds) + " request rounds, " +
                             std::to_string(m_stats.packetsRerequested) + " packets asked for again, " +
                             std::to_string(m_stats.duplicates) + " duplicates, " +
                             std::to_string(m_stats.recoveredStartDownloads) + " lost StartDownload answers | " +
                             m_pacer.describe(std::chrono::steady_clock::now()));
    m_sensor.setDownloadStatistics(m_stats);
    m_xferInProgress.store(false);
    if (const PromisePtr download = promise()) {
        if (complete)
            download->set_value("");
        else
            download->setError(error, true);
    }
}

ImageExtPtr IImageProcessor::postProcess(ImageExtPtr image)
{
    ImageExtPtr working = image;
    for (const IImageAlgorithmPtr& algorithm : getPostProcessing()) {
        if (!algorithm)
            continue;
        try {
            ImageExtPtr next = algorithm->process(working);
            if (next)
                working = std::move(next);
        } catch (const std::exception& e) {
            // The assembled image goes on to the next step.
            log(logging::eERRORL1, std::string("Image post-processing failed: ") + e.what());
            working = image;
        }
    }
    return working;
}

} // namespace kv
