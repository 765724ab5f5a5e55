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
// Image datagrams handed to the kernel per system call, and at most when paced
// to a link rate, where a batch also carries no more than c_pacedSlice of the
// link's time: a slow link sends few packets at a time, as a wire would.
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

struct SimServer::Transfer {
    ImageBurstPtr burst;
    std::vector<sockaddr_in> channels; // the burst's destinations as addresses
    sockaddr_in requester;
    size_t next = 0; // the first datagram not yet sent
    // Since when the host's send buffer has refused the datagrams, when it does.
    std::optional<std::chrono::steady_clock::time_point> stalledSince;
};

SimServer::SimServer(VirtualCameraPtr camera, std::string address, uint16_t port)
    : m_camera(std::move(camera)), m_address(std::move(address)), m_port(port)
{
    if (!m_camera)
        throw std::invalid_argument("SimServer needs a camera");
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
    m_transfers.clear();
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
    // Bounds the wait even if a wake-up is lost.
    constexpr SteadyTime::duration c_longestWait = std::chrono::milliseconds(200);
    while (!m_stop) {
        const SteadyTime::time_point now = SteadyTime::now();
        SteadyTime::duration wait = std::min(c_longestWait, untilNextBatch(now));
        if (!m_pending.empty()) {
            const auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                               [](const Pending& a, const Pending& b) { return a.due < b.due; })
                                  ->due;
            wait = std::max(SteadyTime::duration::zero(), std::min(wait, next - now));
        }
        // A send buffer that refused image datagrams is waited on too.
        const bool stalled = !m_transfers.empty() && m_transfers.front().stalledSince.has_value();
        pollfd fds[3] = {{m_socket, static_cast<short>(POLLIN | (stalled ? POLLOUT : 0)), 0},
                         {m_wakeFd, POLLIN, 0},
                         {m_broadcastSocket, POLLIN, 0}};
        const nfds_t count = m_broadcastSocket >= 0 ? 3 : 2;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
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
        sendImageBatch(SteadyTime::now());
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

void SimServer::sendDue(SteadyTime::time_point now)
{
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
        if (it->images) {
            Transfer transfer;
            transfer.burst = it->images;
            transfer.requester = it->destination;
            for (const ImageDestination& d : it->images->destinations) {
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = d.address;
                a.sin_port = htons(d.port);
                transfer.channels.push_back(a);
            }
            // An idle link starts now; a busy one carries this after what it has.
            if (m_transfers.empty())
                m_linkFreeAt = std::max(m_linkFreeAt, now);
            m_transfers.push_back(std::move(transfer));
        }
    }
    m_pending.erase(m_pending.begin(), due);
}

SimServer::SteadyTime::duration SimServer::untilNextBatch(SteadyTime::time_point now) const
{
    if (m_transfers.empty())
        return SteadyTime::duration::max();
    const Transfer& transfer = m_transfers.front();
    if (transfer.stalledSince)
        return std::max(SteadyTime::duration::zero(),
                        *transfer.stalledSince + std::chrono::milliseconds(c_sendStallMs) - now);
    if (m_camera->config().images.linkRate <= 0.0)
        return SteadyTime::duration::zero();
    return std::max(SteadyTime::duration::zero(), m_linkFreeAt - now);
}

void SimServer::sendImageBatch(SteadyTime::time_point now)
{
    while (!m_transfers.empty() && m_transfers.front().next >= m_transfers.front().burst->datagrams.size())
        m_transfers.pop_front();
    if (m_transfers.empty())
        return;
    Transfer& transfer = m_transfers.front();
    const ImageBurst& burst = *transfer.burst;
    // A camera's link sets the pace: each batch leaves when the bytes before it would have.
    const double rate = m_camera->config().images.linkRate;
    if (rate > 0.0 && now < m_linkFreeAt && !transfer.stalledSince)
        return;
    size_t batch = c_sendBatch;
    if (rate > 0.0) {
        const double slice = rate * std::chrono::duration<double>(c_pacedSlice).count();
        const double datagram = static_cast<double>(std::max<size_t>(burst.length(burst.datagrams[transfer.next]), 1));
        batch = std::clamp<size_t>(static_cast<size_t>(slice / datagram), 1, c_pacedBatch);
    }
    mmsghdr messages[c_sendBatch];
    iovec pieces[c_sendBatch][3];
    const size_t count = std::min(batch, burst.datagrams.size() - transfer.next);
    for (size_t i = 0; i < count; ++i) {
        const ImageDatagram& d = burst.datagrams[transfer.next + i];
        iovec* v = pieces[i];
        size_t n = 0;
        if (d.headLength)
            v[n++] = {const_cast<uint8_t*>(burst.head(d)), d.headLength};
        if (d.bodyLength)
            v[n++] = {const_cast<uint8_t*>(d.body), d.bodyLength};
        if (d.tailLength)
            v[n++] = {const_cast<uint8_t*>(burst.tail(d)), d.tailLength};
        const sockaddr_in* to = &transfer.requester;
        if (d.destination < transfer.channels.size())
            to = &transfer.channels[d.destination];
        msghdr& h = messages[i].msg_hdr;
        h = msghdr{};
        h.msg_name = const_cast<sockaddr_in*>(to);
        h.msg_namelen = sizeof(sockaddr_in);
        h.msg_iov = v;
        h.msg_iovlen = n;
        messages[i].msg_len = 0;
    }
    const int sent = ::sendmmsg(m_socket, messages, static_cast<unsigned>(count), 0);
    if (sent > 0) {
        double bytes = 0.0;
        for (int i = 0; i < sent; ++i)
            bytes += static_cast<double>(burst.length(burst.datagrams[transfer.next + static_cast<size_t>(i)]));
        if (rate > 0.0)
            m_linkFreeAt = std::max(m_linkFreeAt, now - std::chrono::milliseconds(c_sendStallMs)) +
                           std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(bytes / rate));
        transfer.next += static_cast<size_t>(sent);
        transfer.stalledSince.reset();
        m_sent += static_cast<uint64_t>(sent);
        m_imagesSent += static_cast<uint64_t>(sent);
        return;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        if (!transfer.stalledSince)
            transfer.stalledSince = now;
        else if (now - *transfer.stalledSince >= std::chrono::milliseconds(c_sendStallMs))
            transfer.next = burst.datagrams.size(); // the host is not taking them: the rest are lost, as on a wire
        return;
    }
    if (sent < 0 && errno == EINTR)
        return;
    ++transfer.next; // this one cannot be sent (no route, too long): skip it
}

} // namespace kvsim
