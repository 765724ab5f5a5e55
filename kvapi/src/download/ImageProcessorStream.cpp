#include "download/ImageProcessorStream.h"

#include "download/PixelCopy.h"
#include "protocol/V1Message.h"
#include "transport/CommExt.h"
#include "transport/Promise.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kv {

namespace {

constexpr size_t c_headerLength = 10;
// Slack past a frame's last pixel.
constexpr size_t c_frameSlack = 100;
// Id and offsets at the start of the body.
constexpr size_t c_bodyPrefix = 6;

uint32_t readU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

} // namespace

ImageProcessorStream::ImageProcessorStream(IDownloadSensor& sensor, ICameraLink& camera, Comm& comm)
    : IImageProcessor(sensor, camera, comm)
{
}

ImageProcessorStream::~ImageProcessorStream() = default;

void ImageProcessorStream::setImageMetadata(IImageMetadataPtr metadata)
{
    IImageProcessor::setImageMetadata(metadata);
    if (!metadata)
        return;
    const DownloadMetadata_t d = metadata->toDownloadMetadata();
    initializeBuffer(d.width > 0 ? static_cast<size_t>(d.width) : 0, d.height > 0 ? static_cast<size_t>(d.height) : 0);
    // Without a count from the camera's subframe answer, every line is K packets.
    if (m_retransmitBundle.empty() && m_imgHeight > 0)
        setExpectedPacketCount(static_cast<uint32_t>(getPacketsPerLine() * m_imgHeight));
}

void ImageProcessorStream::initializeBuffer(size_t width, size_t height)
{
    const size_t size = width * height;
    if (m_pImg && size != m_imgSize) {
        m_pImg.reset();
        m_pImgBuffer.reset();
        m_pSwapBuffer.reset();
    }
    if (m_pImg)
        return;
    m_imgWidth = width;
    m_imgHeight = height;
    m_imgSize = size;
    // Both allocated once per frame size and zeroed.
    m_pImgBuffer = ImageBuffer::newBuffer(size + c_frameSlack);
    m_pSwapBuffer = ImageBuffer::newBuffer(size + c_frameSlack);
    m_pImg = std::make_shared<ImageExt>(m_pImgBuffer);
    m_swapZeroed = true;
}

void ImageProcessorStream::setInjectorPadding(uint8_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_injectPadding = bytes;
}

uint8_t ImageProcessorStream::getInjectorPadding()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_injectPadding;
}

void ImageProcessorStream::setPacketsPerLine(uint8_t packets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pktsPerLine = packets;
}

uint8_t ImageProcessorStream::getPacketsPerLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pktsPerLine;
}

ImageExtPtr ImageProcessorStream::getImage()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pImg;
}

void ImageProcessorStream::setImage(ImageExtPtr image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pImg = std::move(image);
}

void ImageProcessorStream::reset()
{
    IImageProcessor::reset();
    m_skipped = 0;
    if (m_pSwapBuffer && !m_swapZeroed) {
        // The chain may have reframed this frame in place, shortening it.
        m_pSwapBuffer->length = m_imgSize + c_frameSlack;
        std::fill(m_pSwapBuffer->data, m_pSwapBuffer->data + m_imgSize, 0);
        m_swapZeroed = true;
    }
    m_stats = DownloadStatistics();
    m_stats.packetsExpected = m_retransmitBundle.total_expected();
    m_started = std::chrono::steady_clock::now();
    m_refusal.clear();
}

void ImageProcessorStream::softwareSubframe(uint32_t top, uint32_t height)
{
    const size_t lines = m_imgHeight;
    if ((top == 0 && height == lines) || top > lines || static_cast<size_t>(top) + height > lines ||
        m_retransmitBundle.empty())
        return;
    const size_t perLine = getPacketsPerLine();
    const size_t last = m_retransmitBundle.total_expected() - 1;
    const size_t before = m_retransmitBundle.received_count();
    auto mark = [&](size_t first, size_t end) {
        if (first > end || first > last)
            return;
        m_retransmitBundle.set_packet_range(static_cast<uint32_t>(first), static_cast<uint32_t>(std::min(end, last)),
                                            true);
    };
    if (top > 0)
        mark(0, perLine * top - 1);
    if (perLine * (top + height) > 0)
        mark(perLine * (top + height), perLine * lines - 1);
    m_skipped += m_retransmitBundle.received_count() - before;
    m_stats.packetsExpected = getWantedPackets();
}

void ImageProcessorStream::skipEmptyPackets(uint32_t lineOffset)
{
    const size_t perLine = getPacketsPerLine();
    if (lineOffset == 0 || m_imgWidth == 0 || m_retransmitBundle.empty() || perLine == 0)
        return;
    const size_t used = (m_imgWidth + lineOffset - 1) / lineOffset;
    if (used >= perLine)
        return;
    const size_t last = m_retransmitBundle.total_expected() - 1;
    const size_t before = m_retransmitBundle.received_count();
    for (size_t line = 0; line < m_imgHeight; ++line) {
        const size_t first = line * perLine + used;
        if (first > last)
            break;
        m_retransmitBundle.set_packet_range(static_cast<uint32_t>(first),
                                            static_cast<uint32_t>(std::min(line * perLine + perLine - 1, last)), true);
    }
    m_skipped += m_retransmitBundle.received_count() - before;
    m_stats.packetsExpected = getWantedPackets();
}

size_t ImageProcessorStream::getWantedPackets() const
{
    return m_retransmitBundle.total_expected() - m_skipped;
}

size_t ImageProcessorStream::getWantedReceived() const
{
    return m_retransmitBundle.received_count() - m_skipped;
}

std::string ImageProcessorStream::failureText() const
{
    return "Failed to retrieve all packets. Got=" + std::to_string(getWantedReceived()) +
           ", Expected=" + std::to_string(getWantedPackets());
}

void ImageProcessorStream::sendMessage()
{
    CommExt* raw = rawComm();
    if (raw == nullptr)
        throw std::runtime_error("This Comm does not support image streaming");
    // A round is over (or none began): nothing asked for is on its way, and
    // what is missing is asked for once.
    const PacketList ranges = m_retransmitBundle.missing_ranges(SIZE_MAX);
    const EndpointPtr endpoint = m_camera.getEndpoint();
    if (ranges.empty() || !endpoint)
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool first = m_stats.requestRounds == 0;
    if (first) {
        const size_t perLine = std::max<size_t>(m_pktsPerLine, 1);
        m_pacer.start(now, 2 * static_cast<uint64_t>(getWantedPackets()) * m_imgWidth / perLine, m_retransmitBundle,
                      c_maxRetries);
    }
    uint64_t asked = 0;
    for (const V2::TPacketRequest& range : ranges)
        asked += range.count;
    if (!first)
        log(logging::eDEBUG, "Image download: asking again for " + std::to_string(asked) + " packets | " +
                                 m_pacer.describe(now));
    const V2::TPacketRequest& last = ranges.back();
    m_pacer.openRound(now, uint64_t(last.offset) + last.count - 1,
                      first ? ReceptionPacer::c_answerTime : m_pacer.answerTime());
    for (size_t at = 0; at < ranges.size(); at += PacketTrackerBitset::c_maxBundleSize) {
        const size_t end = std::min(ranges.size(), at + PacketTrackerBitset::c_maxBundleSize);
        V1RequestMessage request(PacketRequestExt, V1None);
        if (const auto body = request.getTypedBody<V2::PacketRequestExtRequestBody>())
            body->setPacketList(PacketList(ranges.begin() + static_cast<std::ptrdiff_t>(at),
                                           ranges.begin() + static_cast<std::ptrdiff_t>(end)));
        request.updateEndpoint(endpoint, -1);
        const IOBufferPtr frame = request.getBuffer();
        if (frame)
            raw->writeRaw(reinterpret_cast<uint8_t*>(frame->data), frame->length, endpoint);
    }
    // The first request asks for the frame; the later ones ask again.
    if (!first)
        m_stats.packetsRerequested += asked;
    ++m_stats.requestRounds;
}

ImageProcessorStream::Placement ImageProcessorStream::placeDatagram(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < c_packetHeaderLength)
        return Placement::Malformed;
    if (data[0] != Cmd || data[1] != PacketRequestExt)
        return Placement::Foreign;
    const size_t bodyLength = readU32(data + 6);
    const size_t padding = m_injectPadding;
    // The header's body length is the camera's word; the datagram's own
    // length is the limit.
    if (bodyLength > length - c_headerLength || bodyLength < c_bodyPrefix + padding)
        return Placement::Malformed;
    const uint32_t id = readU32(data + c_headerLength);
    if (m_retransmitBundle.empty() || id > m_retransmitBundle.get_range().second)
        return Placement::Malformed;
    if (m_retransmitBundle.has_received(id))
        return Placement::Duplicate;

    const size_t perLine = std::max<size_t>(m_pktsPerLine, 1);
    const size_t k = id % perLine;
    const size_t line = id / perLine;
    const size_t start = m_imgWidth * line + k * m_lineOffset;
    const size_t pixels = (bodyLength - c_bodyPrefix - padding) / 2;
    // Never into the next line (a late packet would overwrite its start), nor
    // past the frame.
    const size_t limit = std::min(m_imgWidth * (line + 1), m_imgSize);
    const size_t count = start < limit ? std::min(pixels, limit - start) : 0;
    if (count > 0 && m_pSwapBuffer)
        copyPixels(m_pSwapBuffer->data + start, data + c_packetHeaderLength + 2 * (padding / 2), count);
    m_retransmitBundle.receive_packet(id);
    m_rcvPacketsIn.fetch_add(1);
    ++m_stats.packetsReceived;
    m_stats.bytes += 2 * count;
    return Placement::Placed;
}

void ImageProcessorStream::countPlacement(Placement placed, uint64_t bytesBefore)
{
    if (placed == Placement::Duplicate)
        ++m_stats.duplicates;
    else if (placed != Placement::Placed) {
        ++m_stats.discarded;
        return;
    }
    m_pacer.arrived(std::chrono::steady_clock::now(), m_stats.bytes - bytesBefore, placed == Placement::Placed);
}

void ImageProcessorStream::awaitByPolling(CommExt& raw, const PromisePtr& download)
{
    using clock = std::chrono::steady_clock;
    uint32_t channel = 0;
    while (!m_retransmitBundle.is_complete() && clock::now() < m_pacer.waitUntil()) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (!raw.peekRaw(channel, data, length)) {
            ++channel;
            // As in message mode: no spinning on a transport that does not wait.
            std::this_thread::sleep_for(c_idleWait);
            continue;
        }
        const uint64_t bytesBefore = m_stats.bytes;
        const Placement placed = placeDatagram(data, length);
        countPlacement(placed, bytesBefore);
        raw.popRaw(channel);
        if (placed != Placement::Placed)
            continue;
        ++channel;
        if (download)
            download->update();
    }
}

bool ImageProcessorStream::installSink(CommExt& raw)
{
    const bool installed = raw.setStreamSink([this](const uint8_t* data, size_t length) {
        // Anything but a stream packet (a command's answer) stays for its reader.
        if (length >= 2 && (data[0] != Cmd || data[1] != PacketRequestExt))
            return false;
        std::lock_guard<std::recursive_mutex> lock(m_sinkMutex);
        const uint64_t bytesBefore = m_stats.bytes;
        const Placement placed = placeDatagram(data, length);
        countPlacement(placed, bytesBefore);
        if (placed == Placement::Placed) {
            m_placedSinceUpdate = true;
            if (m_retransmitBundle.is_complete())
                m_sinkCv.notify_one();
        }
        return true;
    });
    if (!installed)
        return false;
    // What arrived before the sink did waits in the queue.
    std::lock_guard<std::recursive_mutex> lock(m_sinkMutex);
    for (uint32_t channel = 0; channel < 4; ++channel) {
        uint8_t* data = nullptr;
        size_t length = 0;
        // Without waiting: the receive thread stands still while this lock is held.
        while (raw.peekQueued(channel, data, length) && length >= 2 && data[0] == Cmd &&
               data[1] == PacketRequestExt) {
            const uint64_t bytesBefore = m_stats.bytes;
            countPlacement(placeDatagram(data, length), bytesBefore);
            raw.popRaw(channel);
        }
    }
    return true;
}

void ImageProcessorStream::awaitThroughSink(const PromisePtr& download)
{
    using clock = std::chrono::steady_clock;
    // The application's wait is refreshed this often while packets flow.
    constexpr std::chrono::milliseconds c_refresh{100};
    std::unique_lock<std::recursive_mutex> lock(m_sinkMutex);
    for (;;) {
        if (m_retransmitBundle.is_complete())
            return;
        // The pacer moves the end of the round as packets come.
        const clock::time_point until = m_pacer.waitUntil();
        const clock::time_point now = clock::now();
        if (now >= until)
            return;
        m_sinkCv.wait_until(lock, std::min(until, now + c_refresh));
        if (download && m_placedSinceUpdate) {
            m_placedSinceUpdate = false;
            lock.unlock();
            download->update();
            lock.lock();
        }
    }
}

void ImageProcessorStream::receivePackets()
{
    const MessageContextPtr context = getPacket();
    if (!context)
        return;
    CommExt* raw = rawComm();
    const PromisePtr download = context->getPromise();
    if (raw == nullptr) {
        if (download)
            download->setError("This camera doesn't support image streaming", true);
        return;
    }
    m_xferInProgress.store(true);
    m_swapZeroed = false;
    setLineOffset(m_sensor.getStreamLineOffset());
    const bool sinking = installSink(*raw);
    for (;;) {
        if (sinking)
            awaitThroughSink(download);
        else
            awaitByPolling(*raw, download);
        bool complete = false;
        bool goOn = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_sinkMutex);
            complete = m_retransmitBundle.is_complete();
            goOn = !complete && m_pacer.closeRound(std::chrono::steady_clock::now());
            if (goOn)
                sendMessage();
        }
        if (complete)
            break;
        if (!goOn) {
            // The sink is removed without the lock it may be waiting for.
            if (sinking)
                raw->setStreamSink(nullptr);
            giveUp(failureText());
            return;
        }
    }
    if (sinking)
        raw->setStreamSink(nullptr);
    publish();
}

void ImageProcessorStream::publish()
{
    // The slack past the last pixel is not part of the image.
    m_pSwapBuffer->length = std::min(m_pSwapBuffer->length, m_imgSize);
    m_pImg->setBuffer(m_pSwapBuffer);
    std::swap(m_pImgBuffer, m_pSwapBuffer);
    m_pImg->setImageMetadata(getImageMetadata());
    m_pImg->setStartTimestamp(getExpTimestamp(), true);
    if (!getPostProcessing().empty())
        setImage(postProcess(m_pImg));
    m_sensor.setImage(getImage());
    finish(true, "");
    reset();
}

} // namespace kv
