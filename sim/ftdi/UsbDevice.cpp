/*
 * Simulates one device behind an FTDI bridge: host writes are gathered into request frames, each
 * whole frame goes to the virtual camera, and its reply is queued in m_rx as timed chunks that
 * read() and queued() hand out once their time has come. A generation counter bumped on each
 * plug-in makes calls through older handles answer statusGone. Stream state is guarded by m_mutex,
 * and changes that can end a waiting read notify m_cv.
 */
#include "ftdi/UsbDevice.h"

#include "protocol/frame/FrameTypes.h"
#include "transport/FtdiTypes.h"

#include <algorithm>
#include <cstring>

namespace kvsim {

namespace {

// Request header as takeRequests reads it: byte 0 kv::Cmd, byte 3 the footer type, bytes 5..8 the
// little-endian body length; responses carry their length at bytes 6..9.
constexpr size_t c_requestHeader = 9;
constexpr size_t c_responseHeader = 10;
// A request announcing a larger body is taken as garbage and all buffered input is dropped.
constexpr uint32_t c_largestRequestBody = 1u << 24;
const uint8_t c_zeros[4] = {0, 0, 0, 0};
// Paced image data becomes visible in pieces of at most this many bytes.
constexpr size_t c_pacedPiece = 16 * 1024;

// Little-endian: bytes 10 00 00 00 give 16.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes after the body, by footer type; any other type has none.
size_t footerLength(uint8_t footerType)
{
    switch (footerType) {
    case kv::V1SeqCrc16: return 3;
    case kv::V1CRC8: return 1;
    default: return 0;
    }
}

} // namespace

UsbDevice::UsbDevice(const UsbDeviceSettings& settings, VirtualCameraPtr camera, uint32_t locId)
    : m_settings(settings), m_camera(std::move(camera)), m_locId(locId),
      // FTDI's default latency timer; a USB3 bridge hands data on at once.
      m_latencyMs(settings.bus == UsbBus::D2xx ? 16 : 0)
{
}

std::string UsbDevice::description() const
{
    return m_camera ? "Virtual camera " + m_camera->config().preset : "Other device";
}

uint32_t UsbDevice::statusGone() const
{
    return m_settings.bus == UsbBus::D2xx ? uint32_t(kv::Consts::Usb::FT_IO_ERROR)
                                      : uint32_t(kv::Consts::Usb3::FT_DEVICE_NOT_CONNECTED);
}

uint32_t UsbDevice::statusWriteFailed() const
{
    return m_settings.bus == UsbBus::D2xx ? uint32_t(kv::Consts::Usb::FT_IO_ERROR) : uint32_t(kv::Consts::Usb3::FT_IO_ERROR);
}

// Empties both streams, then wakes waiting reads so they return statusGone.
void UsbDevice::unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plugged.store(false);
        m_rx.clear();
        m_input.clear();
    }
    m_cv.notify_all();
}

// Plugging an already plugged device keeps its generation, so open handles stay valid; otherwise
// handles of the previous plug-in become dead.
void UsbDevice::plug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_plugged.load())
            return;
        m_generation.fetch_add(1);
        m_plugged.store(true);
        m_rx.clear();
        m_input.clear();
    }
    m_cv.notify_all();
}

void UsbDevice::reset()
{
    purge(true, true);
}

void UsbDevice::purge(bool rx, bool tx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rx)
        m_rx.clear();
    if (tx)
        m_input.clear();
}

void UsbDevice::failReadsWith(uint32_t status, uint32_t count)
{
    m_failReadStatus.store(status);
    m_failReads.store(count);
}

void UsbDevice::delayNextImages(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_imageDelay = delay;
}

// The compare-and-swap loop lets each pending failure be taken by exactly one open, even when
// opens run concurrently.
bool UsbDevice::takeOpenFailure()
{
    uint32_t failures = m_failOpens.load();
    while (failures > 0 && !m_failOpens.compare_exchange_weak(failures, failures - 1)) {
    }
    return failures > 0;
}

void UsbDevice::delayNextAnswer(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_extraDelay = delay;
}

// The gone check comes first, then a pending write failure (consumed even for null data), then the
// null-data check.
uint32_t UsbDevice::write(uint64_t generation, const uint8_t* data, uint32_t length, uint32_t& written)
{
    written = 0;
    if (!m_plugged.load() || generation != m_generation.load())
        return statusGone();
    uint32_t failures = m_failWrites.load();
    while (failures > 0 && !m_failWrites.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0)
        return statusWriteFailed();
    if (data == nullptr && length > 0)
        return kv::Consts::Usb::FT_INVALID_PARAMETER;
    written = length;
    takeRequests(data, length);
    return 0;
}

// Frames are cut out under the lock but answered after it is released, because answer locks
// m_mutex itself.
void UsbDevice::takeRequests(const uint8_t* data, size_t length)
{
    std::vector<kv::IOBufferPtr> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A USB3 bridge moves whole words: each frame of a write is padded to 4.
        const bool words = m_settings.bus == UsbBus::D3xx;
        // On USB3 a partial frame left from an earlier write is dropped, as each write holds whole
        // padded frames.
        if (words)
            m_input.clear();
        m_input.insert(m_input.end(), data, data + length);
        size_t pos = 0;
        while (m_input.size() - pos >= c_requestHeader) {
            const uint8_t* f = m_input.data() + pos;
            // Resynchronises by skipping a byte (D2XX) or a word (D3XX) that cannot begin a
            // request.
            if (f[0] != kv::Cmd) {
                pos += words ? 4 : 1;
                continue;
            }
            const uint32_t body = le32(f + 5);
            if (body > c_largestRequestBody) {
                pos = m_input.size();
                break;
            }
            // Example: body 4 with a CRC8 footer gives 9 + 4 + 1 = 14 bytes; on USB3 the next
            // frame starts at roundUp4(14) = 16.
            const size_t total = c_requestHeader + body + footerLength(f[3]);
            if (m_input.size() - pos < total)
                break;
            frames.push_back(kv::IOBuffer::newBuffer(reinterpret_cast<const char*>(f), total));
            pos += words ? kv::roundUp4(static_cast<uint32_t>(total)) : total;
        }
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(std::min(pos, m_input.size())));
    }
    for (const kv::IOBufferPtr& frame : frames)
        answer(frame);
}

void UsbDevice::answer(const kv::IOBufferPtr& frame)
{
    if (!m_camera)
        return;
    if (!m_settings.answersDiscovery && frame->length > 1 && uint8_t(frame->data[1]) == kv::GetCameraInfo)
        return;
    // The camera is asked without m_mutex held; if the device was unplugged meanwhile, the reply
    // is dropped.
    const Reply reply = m_camera->receive(frame, "usb");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged.load())
            return;
        const Clock::time_point now = Clock::now();
        // m_extraDelay is one-shot: it is cleared here whatever the reply.
        const Clock::time_point at = now + reply.delay + m_extraDelay + std::chrono::milliseconds(m_latencyMs.load());
        m_extraDelay = std::chrono::milliseconds(0);
        // An answer of its own goes before the image frames not yet on their
        // way, after every other answer.
        const size_t queued = m_rx.size();
        // Example: m_rx holds answer A, image frame I1 already started and I2 whose start is still
        // in the future. The first loop steps back over trailing image chunks to just after A, the
        // second forward past I1 to I2's start, so the new answer is rotated in before I2.
        size_t before = queued;
        if (!reply.images) {
            while (before > 0 && m_rx[before - 1].image)
                --before;
            while (before < queued && !(m_rx[before].frameStart && m_rx[before].at > now))
                ++before;
        }
        for (const kv::IOBufferPtr& d : reply.datagrams)
            deliverFrame({{reinterpret_cast<const uint8_t*>(d->data), d->length}}, d, at);
        if (before < queued)
            std::rotate(m_rx.begin() + static_cast<std::ptrdiff_t>(before),
                        m_rx.begin() + static_cast<std::ptrdiff_t>(queued), m_rx.end());
        if (reply.images) {
            const ImageBurst& burst = *reply.images;
            // Image data waits a further one-shot m_imageDelay, and a paced burst starts no
            // earlier than the previous one ended.
            const Clock::time_point imagesAt = at + m_imageDelay;
            m_imageDelay = std::chrono::milliseconds(0);
            Pace link;
            link.rate = m_camera->config().images.linkRate;
            link.next = std::max(m_linkFreeAt, imagesAt);
            Pace* pace = link.rate > 0.0 ? &link : nullptr;
            for (const ImageDatagram& d : burst.datagrams) {
                std::shared_ptr<const void> keep = reply.images;
                const uint8_t* head = burst.head(d);
                const bool whole = d.headLength >= 10 && head[1] == kv::GetFrameRequest;
                // exchange(0) gives the forged length only to the first datagram that begins a
                // whole frame.
                const uint32_t forged = whole ? m_forgedLength.exchange(0) : 0;
                if (forged != 0) {
                    // A camera whose header lies about the frame that follows.
                    auto copy = std::make_shared<std::vector<uint8_t>>(head, head + d.headLength);
                    for (int i = 0; i < 4; ++i)
                        (*copy)[6 + i] = static_cast<uint8_t>(forged >> (8 * i));
                    deliverFrame({{copy->data(), copy->size()}}, copy, imagesAt, true, pace);
                    deliverFrame({{d.body, d.bodyLength}, {burst.tail(d), d.tailLength}}, keep, imagesAt, true, pace);
                    continue;
                }
                deliverFrame({{head, d.headLength}, {d.body, d.bodyLength}, {burst.tail(d), d.tailLength}}, keep,
                             imagesAt, true, pace);
            }
            if (pace)
                m_linkFreeAt = link.next;
        }
    }
    m_cv.notify_all();
}

// On USB3 a frame beginning with a response header is split at the ends of header, body and
// footer, each segment padded with zeros to a multiple of 4. Example: body 6 and a CRC8 footer
// give ends {10, 16, 17}: 10 bytes plus 2 zeros, 6 plus 2, 1 plus 3.
void UsbDevice::deliverFrame(const std::vector<std::pair<const uint8_t*, size_t>>& pieces,
                             const std::shared_ptr<const void>& keep, Clock::time_point at, bool image, Pace* pace)
{
    bool first = true;
    size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.second;
    std::vector<size_t> ends{total};
    const bool words = m_settings.bus == UsbBus::D3xx;
    if (words && !pieces.empty() && pieces[0].second >= c_responseHeader && pieces[0].first[0] == kv::Cmd) {
        // Header, body and footer each fill whole words on the FIFO.
        const uint8_t* h = pieces[0].first;
        const size_t body = le32(h + 6);
        ends = {c_responseHeader, c_responseHeader + body, c_responseHeader + body + footerLength(h[3]), total};
        // Clamping and removing duplicates keep the ends strictly rising, so a missing footer
        // makes no empty segment.
        for (size_t& end : ends)
            end = std::min(end, total);
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    }
    size_t position = 0, segmentStart = 0, next = 0;
    for (const auto& piece : pieces) {
        size_t offset = 0;
        while (offset < piece.second) {
            const size_t room = ends[next] - position;
            const size_t take = std::min(room, piece.second - offset);
            push(keep, piece.first + offset, take, at, pace, first, image);
            first = false;
            offset += take;
            position += take;
            if (position == ends[next]) {
                const size_t segment = position - segmentStart;
                if (words && segment % 4 != 0)
                    push(nullptr, c_zeros, 4 - segment % 4, at, pace, false, image);
                segmentStart = position;
                if (next + 1 < ends.size())
                    ++next;
            }
        }
    }
}

// With pacing, data is cut into pieces of c_pacedPiece bytes, each visible once the link has
// carried it: at 1,000,000 bytes per second a 16,384-byte piece moves pace->next on by 16.384 ms.
void UsbDevice::push(const std::shared_ptr<const void>& keep, const uint8_t* data, size_t length,
                     Clock::time_point at, Pace* pace, bool frameStart, bool image)
{
    if (!pace) {
        if (length > 0)
            m_rx.push_back({keep, data, length, at, frameStart, image});
        return;
    }
    // Each piece is seen once the link has carried it.
    for (size_t offset = 0; offset < length;) {
        const size_t take = std::min(c_pacedPiece, length - offset);
        pace->next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(take) / pace->rate));
        m_rx.push_back({keep, data + offset, take, std::max(at, pace->next), frameStart && offset == 0, image});
        offset += take;
    }
}

// Counts from the front only up to the first chunk not yet visible, so nothing behind it is
// counted; capped at UINT32_MAX.
uint32_t UsbDevice::visibleLocked(Clock::time_point now) const
{
    uint64_t bytes = 0;
    for (const Chunk& chunk : m_rx) {
        if (chunk.at > now || bytes >= UINT32_MAX)
            break;
        bytes += chunk.length;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

uint32_t UsbDevice::queued(uint64_t generation, uint32_t& bytes)
{
    bytes = 0;
    if (!m_plugged.load() || generation != m_generation.load())
        return statusGone();
    std::lock_guard<std::mutex> lock(m_mutex);
    bytes = visibleLocked(Clock::now());
    return 0;
}

uint32_t UsbDevice::read(uint64_t generation, uint8_t* destination, uint32_t length, uint32_t& read,
                         uint32_t timeoutMs, uint32_t timedOutStatus)
{
    read = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto gone = [this, generation] { return !m_plugged.load() || generation != m_generation.load(); };
    if (gone())
        return statusGone();
    // Failed reads are counted down under m_mutex and answer the set status without touching the
    // stream.
    uint32_t failures = m_failReads.load();
    if (failures > 0) {
        m_failReads.store(failures - 1);
        return m_failReadStatus.load();
    }
    if (destination == nullptr && length > 0)
        return kv::Consts::Usb::FT_INVALID_PARAMETER;
    const Clock::time_point deadline =
        timeoutMs ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    uint32_t visible = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (gone())
            return statusGone();
        visible = visibleLocked(now);
        if (visible >= length || now >= deadline)
            break;
        // Sleeps until the first chunk still in the future becomes visible or the deadline,
        // whichever is earlier; answer and unplug also wake it.
        Clock::time_point wake = deadline;
        for (const Chunk& chunk : m_rx) {
            if (chunk.at > now) {
                wake = std::min(wake, chunk.at);
                break;
            }
        }
        m_cv.wait_until(lock, wake);
    }
    uint32_t take = std::min(visible, length);
    bool shortened = false;
    uint32_t partial = m_partialReads.load();
    if (partial > 0 && take > 0 && length >= m_partialMinimum.load()) {
        m_partialReads.store(partial - 1);
        // On USB3 the half is rounded down to whole words: 30 visible bytes give 15 & ~3 = 12.
        take = m_settings.bus == UsbBus::D3xx ? (take / 2) & ~3u : take / 2;
        shortened = true;
    }
    while (read < take) {
        Chunk& chunk = m_rx.front();
        const size_t n = std::min<size_t>(chunk.length, take - read);
        std::memcpy(destination + read, chunk.data, n);
        read += static_cast<uint32_t>(n);
        chunk.data += n;
        chunk.length -= n;
        if (chunk.length == 0)
            m_rx.pop_front();
    }
    // A read short by time-out answers timedOutStatus; a deliberately shortened one answers 0.
    return read < length && !shortened ? timedOutStatus : 0;
}

} // namespace kvsim
