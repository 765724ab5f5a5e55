#include "udp/SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kvsim {

namespace {

// Largest datagram read.
constexpr size_t c_maxDatagram = 65536;
// Datagrams read from one socket before the others get their turn.
constexpr int c_readBurst = 64;
// Image datagrams handed to the kernel per system call, and when paced to a link rate.
constexpr size_t c_sendBatch = 256;
constexpr size_t c_pacedBatch = 16;
constexpr std::chrono::microseconds c_pacedSlice{1000};
// How long a full send buffer may hold up the images before the rest are dropped.
constexpr int c_sendStallMs = 200;

sockaddr_in socketAddress(const std::string& address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1)
        throw std::runtime_error("Not an IPv4 address: " + address);
    return result;
}

std::string toString(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int boundSocket(const std::string& address, uint16_t port, bool shared)
{
    const sockaddr_in where = socketAddress(address, port);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("Cannot create a socket: ") + std::strerror(errno));
    if (shared) {
        // Several cameras, and the library's own sockets, share the broadcast port.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("Cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(error));
    }
    return fd;
}

// Why the camera may not answer from this address, or empty when it may. The
// same for the address it starts on and one a network configuration assigns.
std::string refusal(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return "Not an IPv4 address: " + address;
    const uint32_t host = ntohl(parsed.s_addr);
    // Discovery drops answers from the host's own address.
    if (host == INADDR_LOOPBACK)
        return "A virtual camera cannot answer from 127.0.0.1, the host's own address; use 127.0.0.2 or above";
    // Answers from these would come from whichever address the system picks, or from no single camera.
    if (host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host))
        return "A virtual camera cannot answer from " + address + ": it is no address of one camera";
    return "";
}

} // namespace

struct SimServer::Pending {
    std::chrono::steady_clock::time_point due;
    sockaddr_in destination;
    std::vector<kv::IOBufferPtr> datagrams;
    ImageBurstPtr images;
};

SimServer::SimServer(VirtualCameraPtr camera, std::string address, uint16_t port)
    : m_camera(std::move(camera)), m_address(std::move(address)), m_port(port)
{
    if (!m_camera)
        throw std::invalid_argument("SimServer needs a camera");
    m_linkRate.store(m_camera->config().images.linkRate);
    if (m_address.compare(0, 4, "127.") == 0)
        m_broadcastAddress = "127.255.255.255";
}

SimServer::~SimServer()
{
    stop();
}

std::string SimServer::address() const
{
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_address;
}

void SimServer::setBroadcastAddress(const std::string& address)
{
    m_broadcastAddress = address;
}

void SimServer::setObserver(Observer observer)
{
    m_observer = std::move(observer);
}

void SimServer::start()
{
    if (m_running)
        return;
    const std::string refused = refusal(m_address);
    if (!refused.empty())
        throw std::runtime_error(refused);
    try {
        // No reuse here: a second camera on the same address must fail, not share.
        m_socket = boundSocket(m_address, m_port, false);
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            m_port = ntohs(bound.sin_port);
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        if (!m_broadcastAddress.empty())
            m_broadcastSocket = boundSocket(m_broadcastAddress, m_port, true);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            throw std::runtime_error(std::string("Cannot create an eventfd: ") + std::strerror(errno));
    } catch (...) {
        closeSockets();
        throw;
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void SimServer::stop()
{
    if (!m_running)
        return;
    m_stop = true;
    const uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof(one)) < 0) {
        // The thread still notices the flag within its poll period.
    }
    if (m_thread.joinable())
        m_thread.join();
    closeSockets();
    m_pending.clear();
    m_images.clear();
    m_queuedPackets.clear();
    m_stalled = false;
    m_running = false;
}

void SimServer::closeSockets()
{
    for (int* fd : {&m_socket, &m_broadcastSocket, &m_wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SimServer::run()
{
    using SteadyTime = std::chrono::steady_clock;
    // Bounds the wait even if a wake-up is lost.
    constexpr auto c_longestWait = std::chrono::milliseconds(200);
    m_boots = m_camera->boots();
    while (!m_stop) {
        dropWhileUnreachable();
        const auto imagesDue = sendImages(SteadyTime::now());
        const auto now = SteadyTime::now();
        auto wake = std::min(now + c_longestWait, imagesDue);
        for (const Pending& p : m_pending)
            wake = std::min(wake, p.due);
        const auto wait = std::max(SteadyTime::duration::zero(), wake - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
        // A host that would not take the last batch: wait until it takes more.
        const short images = m_stalled ? POLLOUT : 0;
        pollfd fds[3] = {{m_socket, static_cast<short>(POLLIN | images), 0},
                         {m_wakeFd, POLLIN, 0},
                         {m_broadcastSocket, POLLIN, 0}};
        const nfds_t count = m_broadcastSocket >= 0 ? 3 : 2;
        const int ready = ::ppoll(fds, count, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (m_stop)
            break;
        if (ready > 0) {
            if (fds[0].revents & POLLIN)
                receiveFrom(m_socket, false);
            if (count == 3 && (fds[2].revents & POLLIN))
                receiveFrom(m_broadcastSocket, true);
            if (fds[1].revents & POLLIN) {
                uint64_t value = 0;
                if (::read(m_wakeFd, &value, sizeof(value)) < 0) {
                    // Nothing to drain.
                }
            }
        }
        sendDue(SteadyTime::now());
    }
}

void SimServer::receiveFrom(int socket, bool broadcast)
{
    std::vector<char> buffer(c_maxDatagram);
    for (int i = 0; i < c_readBurst && !m_stop; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t length = ::recvfrom(socket, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0)
            return; // EAGAIN: nothing more queued
        ++m_received;
        Exchange exchange;
        exchange.source = toString(from);
        exchange.request = kv::IOBuffer::newBuffer(buffer.data(), static_cast<size_t>(length));
        exchange.broadcast = broadcast;
        exchange.reply = m_camera->receive(exchange.request, exchange.source);
        if (!exchange.reply.datagrams.empty() || exchange.reply.images)
            m_pending.push_back({std::chrono::steady_clock::now() + exchange.reply.delay, from,
                                 exchange.reply.datagrams, exchange.reply.images});
        if (m_observer)
            m_observer(exchange);
        if (length > 1 && static_cast<uint8_t>(buffer[1]) == kv::SetNetworkConfig)
            adoptAssignedAddress();
        sendDue(std::chrono::steady_clock::now());
    }
}

void SimServer::adoptAssignedAddress()
{
    const std::optional<NetworkAssignment> assignment = m_camera->networkAssignment();
    if (!assignment)
        return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, assignment->address.data(), text, sizeof(text));
    const std::string assigned(text);
    // A camera that took an address it could not start on would be lost to discovery.
    if (assigned == address() || !refusal(assigned).empty())
        return;
    int fd = -1;
    try {
        fd = boundSocket(assigned, m_port, false);
    } catch (const std::runtime_error&) {
        return; // not an address of this host: the camera stays reachable where it was
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    ::close(m_socket);
    m_socket = fd;
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_address = assigned;
}

void SimServer::dropWhileUnreachable()
{
    const uint32_t boots = m_camera->boots();
    if (boots == m_boots && m_camera->linkUp())
        return;
    m_boots = boots;
    m_pending.clear();
    m_images.clear();
    m_queuedPackets.clear();
    m_stalled = false;
}

void SimServer::sendDue(std::chrono::steady_clock::time_point now)
{
    dropWhileUnreachable();
    // In order of arrival among those due, so that answers of equal delay keep their order.
    auto due = std::stable_partition(m_pending.begin(), m_pending.end(),
                                     [now](const Pending& p) { return p.due <= now; });
    for (auto it = m_pending.begin(); it != due; ++it) {
        for (const auto& datagram : it->datagrams) {
            const ssize_t sent = ::sendto(m_socket, datagram->data, datagram->length, 0,
                                          reinterpret_cast<const sockaddr*>(&it->destination), sizeof(it->destination));
            if (sent >= 0)
                ++m_sent;
        }
        if (it->images)
            queueImages(it->images, it->destination);
    }
    m_pending.erase(m_pending.begin(), due);
}

namespace {

// One packet of one frame, as the send queue knows it.
uint64_t packetKey(uint64_t frameId, uint32_t packetId)
{
    return (frameId << 32) ^ packetId;
}

// Datagrams that carry a packet (foreign ones carry no header of their own).
bool carriesPacket(const ImageDatagram& d)
{
    return d.headLength > 0;
}

} // namespace

struct SimServer::QueuedBurst {
    ImageBurstPtr burst;
    std::vector<sockaddr_in> channels; // the burst's destinations; empty: the requester
    sockaddr_in requester{};
    std::vector<uint32_t> order;       // indices into burst->datagrams still to send
    size_t next = 0;
};

void SimServer::queueImages(const ImageBurstPtr& burst, const sockaddr_in& requester)
{
    // What is left of an older frame is of no use to anyone now.
    while (!m_images.empty() && m_images.front().burst->frameId < burst->frameId) {
        const QueuedBurst& old = m_images.front();
        for (size_t i = old.next; i < old.order.size(); ++i)
            forget(old, old.order[i]);
        m_images.pop_front();
    }
    QueuedBurst queued;
    queued.burst = burst;
    queued.requester = requester;
    for (const ImageDestination& d : burst->destinations) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = d.address;
        a.sin_port = htons(d.port);
        queued.channels.push_back(a);
    }
    // A packet already waiting from an earlier request goes out once; the
    // copies a burst makes of its own packets (image faults) stay.
    std::vector<uint64_t> added;
    queued.order.reserve(burst->datagrams.size());
    for (uint32_t i = 0; i < burst->datagrams.size(); ++i) {
        const ImageDatagram& d = burst->datagrams[i];
        if (carriesPacket(d)) {
            const uint64_t key = packetKey(burst->frameId, d.packetId);
            if (m_queuedPackets.count(key) != 0) {
                ++m_alreadyQueued;
                continue;
            }
            added.push_back(key);
        }
        queued.order.push_back(i);
    }
    for (const uint64_t key : added)
        ++m_queuedPackets[key];
    if (!queued.order.empty())
        m_images.push_back(std::move(queued));
}

void SimServer::forget(const QueuedBurst& queued, size_t index)
{
    const ImageDatagram& d = queued.burst->datagrams[index];
    if (!carriesPacket(d))
        return;
    const auto found = m_queuedPackets.find(packetKey(queued.burst->frameId, d.packetId));
    if (found != m_queuedPackets.end() && --found->second == 0)
        m_queuedPackets.erase(found);
}

std::chrono::steady_clock::time_point SimServer::sendImages(std::chrono::steady_clock::time_point now)
{
    using SteadyTime = std::chrono::steady_clock;
    if (m_images.empty())
        return SteadyTime::time_point::max();
    // A camera's link sets the pace: each batch leaves when the bytes before it would have.
    const double rate = m_linkRate.load();
    if (rate > 0.0 && now < m_linkFree)
        return m_linkFree;
    // Unpaced, a few batches at a time, so that requests are heard in between;
    // paced, no more than c_pacedSlice of the link's time, as a wire would.
    size_t allowance = c_sendBatch * 4;
    if (rate > 0.0) {
        const QueuedBurst& first = m_images.front();
        const ImageDatagram& d = first.burst->datagrams[first.order[first.next]];
        const double datagram = static_cast<double>(std::max<size_t>(first.burst->length(d), 1));
        const double slice = rate * std::chrono::duration<double>(c_pacedSlice).count();
        allowance = std::clamp<size_t>(static_cast<size_t>(slice / datagram), 1, c_pacedBatch);
    }
    size_t bytes = 0;
    while (allowance > 0 && !m_images.empty() && !m_stop) {
        const size_t before = bytes;
        const size_t sent = sendBatch(std::min(allowance, rate > 0.0 ? c_pacedBatch : c_sendBatch), bytes);
        if (sent == 0 && bytes == before) {
            if (!m_stalled)
                return now; // interrupted: again at once
            if (now - m_stalledSince > std::chrono::milliseconds(c_sendStallMs)) {
                // The host is not taking them: the rest are lost, as on a wire.
                m_images.clear();
                m_queuedPackets.clear();
                m_stalled = false;
                return SteadyTime::time_point::max();
            }
            return now + std::chrono::milliseconds(c_sendStallMs);
        }
        allowance -= std::min(allowance, sent);
    }
    if (rate > 0.0 && bytes > 0) {
        // On schedule unless the link was idle (or the thread far behind).
        const SteadyTime::time_point start = now - m_linkFree < std::chrono::milliseconds(20) ? m_linkFree : now;
        m_linkFree = start + std::chrono::duration_cast<SteadyTime::duration>(
                                 std::chrono::duration<double>(static_cast<double>(bytes) / rate));
        return m_images.empty() ? SteadyTime::time_point::max() : m_linkFree;
    }
    return m_images.empty() ? SteadyTime::time_point::max() : now;
}

size_t SimServer::sendBatch(size_t limit, size_t& bytes)
{
    QueuedBurst& queued = m_images.front();
    const ImageBurst& burst = *queued.burst;
    mmsghdr messages[c_sendBatch];
    iovec pieces[c_sendBatch][3];
    const size_t count = std::min({limit, c_sendBatch, queued.order.size() - queued.next});
    for (size_t i = 0; i < count; ++i) {
        const ImageDatagram& d = burst.datagrams[queued.order[queued.next + i]];
        iovec* v = pieces[i];
        size_t n = 0;
        if (d.headLength)
            v[n++] = {const_cast<uint8_t*>(burst.head(d)), d.headLength};
        if (d.bodyLength)
            v[n++] = {const_cast<uint8_t*>(d.body), d.bodyLength};
        if (d.tailLength)
            v[n++] = {const_cast<uint8_t*>(burst.tail(d)), d.tailLength};
        const sockaddr_in* to = &queued.requester;
        if (d.destination < queued.channels.size())
            to = &queued.channels[d.destination];
        msghdr& h = messages[i].msg_hdr;
        h = msghdr{};
        h.msg_name = const_cast<sockaddr_in*>(to);
        h.msg_namelen = sizeof(sockaddr_in);
        h.msg_iov = v;
        h.msg_iovlen = n;
        messages[i].msg_len = 0;
    }
    const int sent = ::sendmmsg(m_socket, messages, static_cast<unsigned>(count), 0);
    size_t done = 0;
    if (sent > 0) {
        done = static_cast<size_t>(sent);
        m_stalled = false;
        m_sent += done;
        m_imagesSent += done;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        if (!m_stalled)
            m_stalledSince = std::chrono::steady_clock::now();
        m_stalled = true;
        return 0;
    } else if (sent < 0 && errno == EINTR) {
        return 0;
    } else {
        done = 1; // this one cannot be sent (no route, too long): skip it
    }
    for (size_t i = 0; i < done; ++i) {
        const uint32_t index = queued.order[queued.next + i];
        if (sent > 0)
            bytes += burst.length(burst.datagrams[index]);
        forget(queued, index);
    }
    queued.next += done;
    if (queued.next == queued.order.size())
        m_images.pop_front();
    return done;
}

} // namespace kvsim
