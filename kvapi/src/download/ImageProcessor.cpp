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

constexpr size_t c_headerLength = 10;

uint32_t readU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint32_t readId(const uint8_t* at, size_t width)
{
    return width == 4 ? readU32(at) : static_cast<uint32_t>(at[0] | (at[1] << 8));
}

size_t footerLength(uint8_t footerType)
{
    switch (footerType) {
    case V1None: return 0;
    case V1SeqCrc16: return 3;
    default: return 1;
    }
}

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

} // namespace

ImageProcessor::ImageProcessor(MessageContextPtr context, IImageMetadataPtr metadata, IDownloadSensor& sensor,
                               ICameraLink& camera, Comm& comm)
    : IImageProcessor(sensor, camera, comm)
{
    if (!metadata)
        throw std::invalid_argument("Image Metadata was empty");
    setImageMetadata(metadata);
    setPacket(std::move(context));
    m_sensorId = sensor.getSensorId();
    m_download = metadata->toDownloadMetadata();
    if (m_download.width > 0 && m_download.height > 0)
        m_totalPixels = static_cast<size_t>(m_download.width) * static_cast<size_t>(m_download.height);
    m_frame = ImageBuffer::newBuffer(m_totalPixels);
    m_idWidth = Protocol(getProtocolRevision(camera.getInfo())).getFeatureSupported(Protocol::ExtendedPacketId) ? 4 : 2;
    // A V1 record names the packet size; a V2 record does not, and the packets
    // themselves tell it.
    if (metadata->getVersion() == IImageMetadata::V1 && m_download.maxPacketSize > 0)
        learnPacketSize(static_cast<uint32_t>(m_download.maxPacketSize));
    m_frameXferMessage =
        camera.getEndpoint() && camera.getEndpoint()->getType() == EEndpointType::USB3 ? GetFrameRequest : PacketRequest;
    if (m_frameXferMessage == GetFrameRequest && m_totalPixels > 0)
        learnPacketSize(static_cast<uint32_t>(std::min<size_t>(m_totalPixels, UINT32_MAX)));
}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::learnPacketSize(uint32_t pixelsPerPacket)
{
    if (m_pixelsPerPacket != 0 || pixelsPerPacket == 0 || m_totalPixels == 0)
        return;
    m_pixelsPerPacket = static_cast<uint32_t>(std::min<size_t>(pixelsPerPacket, m_totalPixels));
    // Every packet but the last is full; the last holds what remains.
    const size_t count = (m_totalPixels + m_pixelsPerPacket - 1) / m_pixelsPerPacket;
    setExpectedPacketCount(static_cast<uint32_t>(count));
    m_stats.packetsExpected = count;
    // The camera's own burst ends with the frame's last packet.
    if (m_stats.requestRounds == 0)
        m_pacer.setRoundLast(count - 1);
}

uint64_t ImageProcessor::lastId() const
{
    const uint32_t count = getExpectedPacketCount();
    return m_pixelsPerPacket != 0 && count > 0 ? count - 1 : ReceptionPacer::c_unknownLast;
}

void ImageProcessor::setAnnouncedPackets(uint32_t count, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    if (m_pixelsPerPacket != 0 || count == 0 || m_totalPixels == 0)
        return;
    // The payload may or may not count the id: take the reading that agrees
    // with the announced count.
    for (const size_t payload : {static_cast<size_t>(bytes), bytes > m_idWidth ? bytes - m_idWidth : 0}) {
        const size_t pixels = payload / 2;
        if (pixels > 0 && (m_totalPixels + pixels - 1) / pixels == count) {
            learnPacketSize(static_cast<uint32_t>(pixels));
            return;
        }
    }
}

size_t ImageProcessor::expectedPixels(uint32_t id) const
{
    const size_t count = getExpectedPacketCount();
    if (id + 1 < count)
        return m_pixelsPerPacket;
    return m_totalPixels - static_cast<size_t>(id) * m_pixelsPerPacket;
}

ImageProcessor::Placement ImageProcessor::hold(uint32_t id, const uint8_t* pixels, size_t count)
{
    for (const HeldPacket& held : m_held) {
        if (held.id == id)
            return Placement::Duplicate;
    }
    if (m_held.size() >= c_maxHeldPackets)
        return Placement::Malformed;
    HeldPacket packet{id, std::vector<uint16_t>(count)};
    copyPixels(packet.pixels.data(), pixels, count);
    m_held.push_back(std::move(packet));
    return Placement::Held;
}

bool ImageProcessor::resolveFromHeld(uint32_t id, size_t count)
{
    // Two packets of different ids with the same length are both full; of two
    // lengths, the longer is the full one.
    for (const HeldPacket& held : m_held) {
        if (held.id == id)
            continue;
        learnPacketSize(static_cast<uint32_t>(std::max(count, held.pixels.size())));
        return true;
    }
    return false;
}

ImageProcessor::Placement ImageProcessor::placePacket(uint32_t id, const uint8_t* pixels, size_t count)
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    if (count == 0 || m_totalPixels == 0)
        return Placement::Malformed;
    if (m_pixelsPerPacket == 0) {
        const size_t reach = (static_cast<size_t>(id) + 1) * count;
        // A full packet ends inside the frame and the short last one ends
        // earlier still; nothing may reach past the frame's end.
        if (reach > m_totalPixels)
            return Placement::Malformed;
        // The first packet is full (or the whole frame); a packet that ends
        // exactly at the frame's end is full too.
        if (id == 0 || reach == m_totalPixels || resolveFromHeld(id, count)) {
            if (m_pixelsPerPacket == 0)
                learnPacketSize(static_cast<uint32_t>(count));
        } else {
            return hold(id, pixels, count);
        }
        // The packets kept aside go to their places now.
        std::vector<HeldPacket> held;
        held.swap(m_held);
        for (const HeldPacket& packet : held) {
            const uint32_t heldId = packet.id;
            if (heldId < getExpectedPacketCount() && packet.pixels.size() >= expectedPixels(heldId) &&
                m_retransmitBundle.receive_packet(heldId)) {
                const size_t n = expectedPixels(heldId);
                std::copy(packet.pixels.begin(), packet.pixels.begin() + static_cast<std::ptrdiff_t>(n),
                          m_frame->data + static_cast<size_t>(heldId) * m_pixelsPerPacket);
                m_receivedPacketCount.fetch_add(1);
                m_rcvPacketsIn.fetch_add(1);
                ++m_stats.packetsReceived;
                m_stats.bytes += 2 * n;
            } else {
                ++m_stats.discarded;
            }
        }
    }
    if (id >= getExpectedPacketCount())
        return Placement::Malformed;
    const size_t n = expectedPixels(id);
    // A packet shorter than its place would leave stale pixels behind; a
    // longer one (padding) gives only what fits its place.
    if (count < n)
        return Placement::Malformed;
    if (!m_retransmitBundle.receive_packet(id))
        return Placement::Duplicate;
    copyPixels(m_frame->data + static_cast<size_t>(id) * m_pixelsPerPacket, pixels, n);
    m_receivedPacketCount.fetch_add(1);
    m_rcvPacketsIn.fetch_add(1);
    ++m_stats.packetsReceived;
    m_stats.bytes += 2 * n;
    return Placement::Placed;
}

ImageProcessor::Placement ImageProcessor::placeDatagram(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < c_headerLength)
        return Placement::Malformed;
    if (data[0] != Cmd || data[2] != V1Response || data[1] != PacketRequest || data[5] != m_sensorId)
        return Placement::Foreign;
    if (data[4] != static_cast<uint8_t>(EStatusCode::Success))
        return Placement::Malformed;
    const size_t bodyLength = readU32(data + 6);
    // Never past what arrived, whatever the header announces.
    if (bodyLength > length - c_headerLength || length - c_headerLength - bodyLength < footerLength(data[3]))
        return Placement::Malformed;
    if (data[3] != V1None)
        return placeFramed(data, length);
    if (bodyLength < m_idWidth)
        return Placement::Malformed;
    const uint8_t* body = data + c_headerLength;
    return placePacket(readId(body, m_idWidth), body + m_idWidth, (bodyLength - m_idWidth) / 2);
}

ImageProcessor::Placement ImageProcessor::placeFramed(const uint8_t* data, size_t length)
{
    // A frame with a footer: its checksum is checked the way every answer's is.
    V1ResponseMessage message(PacketRequest, static_cast<FooterType>(data[3]));
    message.setBuffer(IOBuffer::newBuffer(reinterpret_cast<const char*>(data), length));
    const IOBufferPtr& body = message.getBodyBuffer();
    if (!message.validate() || !body || body->length < m_idWidth)
        return Placement::Malformed;
    const auto* bytes = reinterpret_cast<const uint8_t*>(body->data);
    return placePacket(readId(bytes, m_idWidth), bytes + m_idWidth, (body->length - m_idWidth) / 2);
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
        const size_t idWidth = type == GetFrameRequest ? 0 : m_idWidth;
        if (bytes->length >= idWidth) {
            const auto* raw = reinterpret_cast<const uint8_t*>(bytes->data);
            placed = placePacket(type == GetFrameRequest ? 0 : readId(raw, idWidth), raw + idWidth,
                                 (bytes->length - idWidth) / 2);
        }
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
    return m_pixelsPerPacket != 0 && !m_retransmitBundle.empty() && m_retransmitBundle.is_complete();
}

void ImageProcessor::reset()
{
    IImageProcessor::reset();
    std::lock_guard<std::mutex> lock(m_placeMutex);
    m_receivedPacketCount.store(0);
    m_imageComplete.store(false);
    m_held.clear();
}

std::vector<uint32_t> ImageProcessor::getMissingPackets()
{
    std::lock_guard<std::mutex> lock(m_placeMutex);
    std::vector<uint32_t> ids;
    if (m_pixelsPerPacket == 0)
        return {0}; // the first packet tells the size of all others
    for (const V2::TPacketRequest& range : m_retransmitBundle.missing_ranges(SIZE_MAX)) {
        for (uint32_t i = 0; i < range.count; ++i)
            ids.push_back(range.offset + i);
    }
    return ids;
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
    const uint64_t bytes = 2 * static_cast<uint64_t>(m_totalPixels);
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
            body->setMaxPacketLength(static_cast<int>(m_pixelsPerPacket));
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
        body->setMaxPacketLength(static_cast<int>(m_pixelsPerPacket));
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
    if (m_totalPixels == 0) {
        finish(false, "Image metadata describes a frame without pixels");
        return;
    }
    m_pacer.start(m_started, 2 * static_cast<uint64_t>(m_totalPixels), m_retransmitBundle, c_maxRounds);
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
    auto image = std::make_shared<ImageExt>(m_frame);
    image->setImageMetadata(metadata);
    image->setStartTimestamp(getExpTimestamp(), true);
    const ImageExtPtr finished = postProcess(image);
    log(logging::eINFO, "Image Constructed");
    const TImageMetadata m = finished->getMetadata();
    log(logging::eDEBUG, "Buffer Length: " + std::to_string(m_totalPixels) + " | Width: " + std::to_string(m.width) +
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
