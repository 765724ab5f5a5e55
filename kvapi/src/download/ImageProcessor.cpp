#include "download/ImageProcessor.h"

#include "download/PixelCopy.h"
#include "protocol/V1Message.h"
#include "protocol/bodies/sensor/GetPacketsRequestBody.h"
#include "protocol/bodies/sensor/GetPacketsResponseBody.h"
#include "protocol/frame/Endpoint.h"
#include "protocol/frame/KVProtocol.h"
#include "transport/Comm.h"
#include "transport/CommExt.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kv {

namespace {

// "2-3, 5" for the runs of ids in an ascending list, at most `limit` runs.
std::string runsText(const std::vector<uint32_t>& ids, size_t limit)
{
    std::ostringstream text;
    size_t runs = 0;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        if (runs == limit) {
            text << ", ...";
            break;
        }
        text << (runs ? ", " : "") << ids[i];
        if (j > i)
            text << "-" << ids[j];
        ++runs;
        i = j + 1;
    }
    return text.str();
}

size_t framePixels(const IImageMetadataPtr& metadata)
{
    if (!metadata)
        return 0;
    const DownloadMetadata_t d = metadata->toDownloadMetadata();
    return d.width > 0 && d.height > 0 ? static_cast<size_t>(d.width) * static_cast<size_t>(d.height) : 0;
}

} // namespace

ImageProcessor::ImageProcessor(MessageContextPtr context, IImageMetadataPtr metadata, IDownloadSensor& sensor,
                               ICameraLink& camera, Comm& comm)
    : IImageProcessor(sensor, camera, comm), m_packets(framePixels(metadata), m_retransmitBundle)
{
    if (!metadata)
        throw std::invalid_argument("Image Metadata was empty");
    setImageMetadata(metadata);
    setPacket(std::move(context));
    m_sensorId = sensor.getSensorId();
    m_packets.setSensorId(m_sensorId);
    m_download = metadata->toDownloadMetadata();
    m_packets.setIdWidth(
        Protocol(getProtocolRevision(camera.getInfo())).getFeatureSupported(Protocol::ExtendedPacketId) ? 4 : 2);
    const size_t pixels = m_packets.getPixels();
    // A V1 record names the packet size; a V2 record does not, and the packets
    // themselves tell it.
    if (metadata->getVersion() == IImageMetadata::V1 && m_download.maxPacketSize > 0)
        m_packets.learnPacketSize(static_cast<uint32_t>(m_download.maxPacketSize));
    m_frameXferMessage =
        camera.getEndpoint() && camera.getEndpoint()->getType() == EEndpointType::USB3 ? GetFrameRequest : PacketRequest;
    if (m_frameXferMessage == GetFrameRequest && pixels > 0)
        m_packets.learnPacketSize(static_cast<uint32_t>(std::min<size_t>(pixels, UINT32_MAX)));
    account(PacketFrame::Tally());
}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::account(const PacketFrame::Tally& before)
{
    const PacketFrame::Tally& now = m_packets.getTally();
    const auto packets = static_cast<uint32_t>(now.packets - before.packets);
    m_receivedPacketCount.fetch_add(packets);
    m_rcvPacketsIn.fetch_add(packets);
    m_stats.packetsReceived += packets;
    m_stats.bytes += now.bytes - before.bytes;
    m_stats.discarded += now.dropped - before.dropped;
    const uint32_t count = m_packets.getPacketCount();
    if (count == 0 || count == getExpectedPacketCount())
        return;
    m_expPacketsIn.store(count);
    m_stats.packetsExpected = count;
    // The camera's own burst ends with the frame's last packet.
    if (m_stats.requestRounds == 0)
        m_pacer.setRoundLast(count - 1);
}

uint64_t ImageProcessor::lastId() const
{
    const uint32_t count = m_packets.getPacketCount();
    return count > 0 ? count - 1 : ReceptionPacer::c_unknownLast;
}

void ImageProcessor::setPacketIdWidth(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    m_packets.setIdWidth(bytes);
}

void ImageProcessor::setAnnouncedPackets(uint32_t count, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    const PacketFrame::Tally before = m_packets.getTally();
    m_packets.announce(count, bytes);
    account(before);
}

ImageProcessor::Placement ImageProcessor::placePacket(uint32_t id, const uint8_t* pixels, size_t count)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    const PacketFrame::Tally before = m_packets.getTally();
    const Placement placed = m_packets.placePacket(id, pixels, count);
    account(before);
    return placed;
}

ImageProcessor::Placement ImageProcessor::placeDatagram(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    const PacketFrame::Tally before = m_packets.getTally();
    const Placement placed = m_packets.placeDatagram(data, length);
    account(before);
    return placed;
}

bool ImageProcessor::isThisImage(const Message& response, const EndpointPtr& sender)
{
    const BaseHeaderPtr& header = response.getHeader();
    return header && header->getSensorId() == m_sensorId && isFromOwnCamera(sender);
}

bool ImageProcessor::receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr)
{
    const BodyType type = response.getBodyType();
    if ((type != PacketRequest && type != GetFrameRequest) || !response.validate() || !isThisImage(response, sender))
        return false;
    const auto body = response.getTypedBody<V1::GetPacketsResponseBody>();
    const IOBufferPtr& bytes = response.getBodyBuffer();
    const uint64_t bytesBefore = m_stats.bytes;
    Placement placed = Placement::Malformed;
    if (body && bytes) {
        const auto* raw = reinterpret_cast<const uint8_t*>(bytes->data);
        std::lock_guard<std::mutex> lock(m_placeMutex);
        const PacketFrame::Tally before = m_packets.getTally();
        // A GetFrameRequest answer is the whole frame, without an id.
        placed = type == GetFrameRequest ? m_packets.placePacket(0, raw, bytes->length / 2)
                                         : m_packets.placeBody(raw, bytes->length);
        account(before);
    }
    if (placed == Placement::Duplicate)
        ++m_stats.duplicates;
    if (placed == Placement::Malformed)
        ++m_stats.discarded;
    else
        arrived(placed, bytesBefore);
    m_imageComplete.store(imageIsComplete());
    return false;
}

bool ImageProcessor::imageIsComplete()
{
    return m_packets.isComplete();
}

void ImageProcessor::reset()
{
    IImageProcessor::reset();
    std::lock_guard<std::mutex> lock(m_placeMutex);
    m_receivedPacketCount.store(0);
    m_imageComplete.store(false);
    m_packets.reset();
}

std::vector<uint32_t> ImageProcessor::getMissingPackets()
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    return m_packets.missing();
}

std::string ImageProcessor::failureText()
{
    const std::vector<uint32_t> missing = getMissingPackets();
    const size_t expected = getExpectedPacketCount();
    std::string text = "Failed to retrieve all packets. Got=" + std::to_string(m_retransmitBundle.received_count()) +
                       ", Expected=" + (expected ? std::to_string(expected) : std::string("unknown"));
    if (!missing.empty())
        text += ", Missing=" + runsText(missing, 20);
    return text;
}

std::chrono::milliseconds ImageProcessor::getTimeBudget() const
{
    const uint64_t bytes = 2 * static_cast<uint64_t>(m_packets.getPixels());
    return c_baseTimeBudget + std::chrono::milliseconds(bytes * 1000 / c_minBytesPerSecond);
}

void ImageProcessor::sendMessage()
{
    const MessageContextPtr top = topMessage();
    if (!top)
        return;
    try {
        m_comm.sendMessage(top);
    } catch (const std::runtime_error& e) {
        log(logging::eERRORL1, e.what());
    }
}

void ImageProcessor::sendRequest(const std::vector<uint16_t>& ids)
{
    const EndpointPtr endpoint = m_camera.getEndpoint();
    if (!endpoint)
        return;
    MessageContextPtr context = makeMessage(PacketRequest, m_comm.getFooterType(), endpoint, High,
                                            "ImageProcessor::PacketRequest");
    const MessagePtr request = context->getRequest();
    if (const auto v1 = std::dynamic_pointer_cast<V1RequestMessage>(request))
        v1->setSensorId(m_sensorId);
    if (const auto body = request->getTypedBody<V1::GetPacketsRequestBody>())
        body->setPacketList(ids);
    request->updateEndpoint(endpoint, -1);
    if (CommExt* raw = rawComm()) {
        // The answers are read by the reception loop, not by an exchange.
        const IOBufferPtr frame = request->getBuffer();
        if (frame)
            raw->writeRaw(reinterpret_cast<uint8_t*>(frame->data), frame->length, endpoint);
        return;
    }
    // Elsewhere the transport runs the exchange and hands the first answer
    // to receiveMessage; the rest arrive in the next pass.
    const auto response = std::dynamic_pointer_cast<V1ResponseMessage>(context->getResponse());
    if (response) {
        if (const auto body = response->getTypedBody<V1::GetPacketsResponseBody>())
            body->setMaxPacketLength(static_cast<int>(m_packets.getPixelsPerPacket()));
    }
    queueMessage(context);
}

void ImageProcessor::requestMissing()
{
    // The round is over: nothing asked for is on its way any more, and what
    // is still missing is asked for once.
    const std::vector<uint32_t> missing = getMissingPackets();
    std::vector<uint16_t> ids;
    ids.reserve(missing.size());
    for (const uint32_t id : missing) {
        if (id > c_maxRequestableId)
            break; // beyond what a PacketRequest can name
        ids.push_back(static_cast<uint16_t>(id));
    }
    const auto now = std::chrono::steady_clock::now();
    log(logging::eDEBUG, "Image download: asking again for " + std::to_string(ids.size()) + " of " +
                             std::to_string(missing.size()) + " missing packets | " + m_pacer.describe(now));
    ++m_stats.requestRounds;
    m_stats.packetsRerequested += ids.size();
    // Before the requests go: a transport without raw access hands the first
    // answer over while it sends.
    m_pacer.openRound(now, ids.empty() ? ReceptionPacer::c_unknownLast : ids.back(), m_pacer.answerTime());
    for (size_t first = 0; first < ids.size(); first += c_idsPerRequest) {
        const size_t end = std::min(ids.size(), first + c_idsPerRequest);
        sendRequest(std::vector<uint16_t>(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                          ids.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // Asking again is progress too: a waiter's time-out starts over.
    if (const PromisePtr download = promise())
        download->update();
}

void ImageProcessor::arrived(Placement placed, uint64_t bytesBefore)
{
    const bool fresh = placed == Placement::Placed || placed == Placement::Held;
    const auto now = std::chrono::steady_clock::now();
    m_pacer.arrived(now, m_stats.bytes - bytesBefore, fresh);
    publishProgress(now);
    if (const PromisePtr download = promise())
        download->update();
}

void ImageProcessor::rawPass(CommExt& comm)
{
    using clock = std::chrono::steady_clock;
    while (!imageIsComplete() && clock::now() < m_pacer.waitUntil()) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (!comm.peekRaw(data, length)) {
            // The network transport waits for a datagram itself; one that
            // answers at once must not make this loop spin.
            std::this_thread::sleep_for(c_idleWait);
            continue;
        }
        const uint64_t bytesBefore = m_stats.bytes;
        const Placement placed = placeDatagram(data, length);
        comm.popRaw();
        switch (placed) {
        case Placement::Foreign:
        case Placement::Malformed: ++m_stats.discarded; continue;
        case Placement::Duplicate: ++m_stats.duplicates; break;
        case Placement::Placed:
        case Placement::Held: break;
        }
        arrived(placed, bytesBefore);
    }
    m_imageComplete.store(imageIsComplete());
}

void ImageProcessor::dispatchPass()
{
    const MessageContextPtr context = getPacket();
    if (!context)
        return;
    // The StartDownload exchange receives the packets from here on.
    const auto response = std::make_shared<V1ResponseMessage>(m_frameXferMessage, m_comm.getFooterType());
    if (const auto body = response->getTypedBody<V1::GetPacketsResponseBody>())
        body->setMaxPacketLength(static_cast<int>(m_packets.getPixelsPerPacket()));
    context->setResponse(response);
    context->setIoHandler(this);
    context->setUseHiSpeed(true);
    // The transport waits for each answer itself: a round is over when one does not come.
    while (!imageIsComplete() && std::chrono::steady_clock::now() < m_pacer.deadline()) {
        const uint64_t heard = m_stats.packetsReceived + m_stats.duplicates;
        try {
            m_comm.receiveMessage(context); // answers reach receiveMessage above
        } catch (const std::exception& e) {
            log(logging::eERRORL1, e.what());
            break;
        }
        if (m_stats.packetsReceived + m_stats.duplicates == heard)
            break;
    }
}

void ImageProcessor::receivePackets()
{
    if (!getImageMetadata())
        throw std::runtime_error("No image metadata present");
    m_started = std::chrono::steady_clock::now();
    m_lastProgress = m_started;
    m_xferInProgress.store(true);
    const size_t pixels = m_packets.getPixels();
    if (pixels == 0) {
        finish(false, "Image metadata describes a frame without pixels");
        return;
    }
    m_pacer.start(m_started, 2 * static_cast<uint64_t>(pixels), m_retransmitBundle, c_maxRounds);
    // The camera sends the whole frame of its own accord, right after its answer.
    m_pacer.openRound(m_started, lastId(), c_rxTimeout);
    CommExt* raw = rawComm();
    for (;;) {
        if (raw)
            rawPass(*raw);
        else
            dispatchPass();
        m_imageComplete.store(imageIsComplete());
        if (m_imageComplete.load())
            break;
        if (!m_pacer.closeRound(std::chrono::steady_clock::now())) {
            giveUp(failureText());
            return;
        }
        requestMissing();
    }
    ImagePtr image;
    try {
        image = constructImage();
    } catch (const std::exception& e) {
        finish(false, e.what());
        return;
    }
    m_sensor.setImage(image);
    finish(true, "");
}

ImagePtr ImageProcessor::constructImage()
{
    const IImageMetadataPtr metadata = getImageMetadata();
    if (!metadata)
        throw std::runtime_error("Image metadata was empty");
    auto image = std::make_shared<ImageExt>(m_packets.getBuffer());
    image->setImageMetadata(metadata);
    image->setStartTimestamp(getExpTimestamp(), true);
    const ImageExtPtr finished = postProcess(image);
    log(logging::eINFO, "Image Constructed");
    const TImageMetadata m = finished->getMetadata();
    log(logging::eDEBUG, "Buffer Length: " + std::to_string(m_packets.getPixels()) + " | Width: " + std::to_string(m.width) +
                             " | Height: " + std::to_string(m.height) + " | Binning (X): " + std::to_string(m.binX) +
                             " | Binning (Y): " + std::to_string(m.binY) + " | Offset (X): " +
                             std::to_string(m.offsetX) + " | Offset (Y): " + std::to_string(m.offsetY) +
                             " | Exposure Duration (sec): " + std::to_string(m.exposureDuration) +
                             " | eGain: " + std::to_string(m.eGain));
    ImagePtr result = finished;
    m_sensor.queueImgForWrite(result);
    return result;
}

} // namespace kv
