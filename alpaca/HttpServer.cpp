#include "HttpServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvalpaca {

namespace {

// Waits until `sock` is ready for `events`, `stopFd` (when valid) is signalled, or
// the time is out; true only for the socket.
bool waitFor(int sock, short events, int stopFd, time_t seconds, time_t microseconds)
{
    pollfd fds[2] = {{sock, events, 0}, {stopFd, POLLIN, 0}};
    const int timeout = static_cast<int>(seconds * 1000 + microseconds / 1000);
    for (;;) {
        const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && fds[0].revents != 0 && (stopFd < 0 || fds[1].revents == 0);
    }
}

// A connection's socket as the HTTP library reads and writes it. Reads go
// through a small buffer: the library takes a request's head a byte at a time.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, time_t readSeconds, time_t readMicroseconds, time_t writeSeconds,
                     time_t writeMicroseconds)
        : m_sock(sock), m_readSeconds(readSeconds), m_readMicroseconds(readMicroseconds),
          m_writeSeconds(writeSeconds), m_writeMicroseconds(writeMicroseconds)
    {
    }

    bool is_readable() const override
    {
        return m_begin < m_end || waitFor(m_sock, POLLIN, -1, m_readSeconds, m_readMicroseconds);
    }
    bool is_writable() const override { return waitFor(m_sock, POLLOUT, -1, m_writeSeconds, m_writeMicroseconds); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_begin == m_end) {
            if (!is_readable())
                return -1;
            ssize_t n = 0;
            do
                n = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_begin = 0;
            m_end = static_cast<size_t>(n);
        }
        const size_t count = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, count);
        m_begin += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n = 0;
        do
            n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return m_sock; }
    // Whether bytes of the next request were read with the last one.
    bool bufferedRequest() const { return m_begin < m_end; }

private:
    template <typename Query>
    void address(Query query, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        if (query(m_sock, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    socket_t m_sock;
    time_t m_readSeconds;
    time_t m_readMicroseconds;
    time_t m_writeSeconds;
    time_t m_writeMicroseconds;
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
};

// The HTTP library's server with its own wait between a connection's
// requests: the library's checks every 10 ms and then sleeps a millisecond,
// which a request arriving then waits out. Here the wait is one poll, ended at
// once by the next request or by stop().
class Server final : public httplib::Server {
public:
    Server() : m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Server() override
    {
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }

    // Wakes every connection waiting for its next request, which then ends.
    void wakeConnections()
    {
        const uint64_t one = 1;
        if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0) {
            // Already signalled as far as it counts.
        }
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        ConnectionStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
        bool served = false;
        for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            // A request already read ahead is served without waiting.
            if (!stream.bufferedRequest() &&
                !waitFor(sock, POLLIN, m_stopFd, keep_alive_timeout_sec_, 0))
                break;
            bool closed = false;
            served = process_request(stream, left == 1, closed, nullptr);
            if (!served || closed)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    int m_stopFd;
};

} // namespace

struct HttpServer::Impl {
    Server server;
    Handler handler;
    int port = 0;
};

namespace {

HttpRequest convert(const httplib::Request& req)
{
    HttpRequest request;
    request.method = req.method;
    request.path = req.path;
    request.accept = req.get_header_value("Accept");
    for (const auto& [key, value] : req.params)
        request.params.emplace_back(key, value);
    return request;
}

void answer(HttpResponse&& response, httplib::Response& res)
{
    res.status = response.status;
    for (const auto& [key, value] : response.headers)
        res.set_header(key, value);
    if (!response.producer) {
        res.set_content(response.body, response.contentType);
        return;
    }
    // Pieces are made as the socket takes them; a client that goes away ends
    // the answer at the next piece, and the image it held is let go.
    auto producer = std::make_shared<std::function<bool(std::string_view&)>>(std::move(response.producer));
    if (response.length != static_cast<size_t>(-1)) {
        auto sent = std::make_shared<size_t>(0);
        res.set_content_provider(response.length, response.contentType,
                                 [producer, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::string_view piece;
                                     if (offset != *sent || !(*producer)(piece))
                                         return false;
                                     *sent += piece.size();
                                     return sink.write(piece.data(), piece.size());
                                 });
    } else {
        res.set_chunked_content_provider(response.contentType, [producer](size_t, httplib::DataSink& sink) {
            std::string_view piece;
            if (!(*producer)(piece)) {
                sink.done();
                return true;
            }
            return sink.write(piece.data(), piece.size());
        });
    }
}

} // namespace

HttpServer::HttpServer(Handler handler, size_t threads) : m_impl(std::make_unique<Impl>())
{
    m_impl->handler = std::move(handler);
    Server& server = m_impl->server;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Small answers leave at once; the listening socket's options pass to each connection.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(30);
    server.set_payload_max_length(64 * 1024);
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        answer(m_impl->handler(convert(req)), res);
    };
    server.Get(".*", handle);
    server.Put(".*", handle);
    server.Post(".*", handle);
    server.Delete(".*", handle);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("The server failed to answer\n", "text/plain");
    });
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string& address, int port, std::string& error)
{
    if (port == 0) {
        m_impl->port = m_impl->server.bind_to_any_port(address);
        if (m_impl->port > 0)
            return true;
    } else if (m_impl->server.bind_to_port(address, port)) {
        m_impl->port = port;
        return true;
    }
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
}

int HttpServer::port() const { return m_impl->port; }

bool HttpServer::serve() { return m_impl->server.listen_after_bind(); }

void HttpServer::stop()
{
    m_impl->server.wakeConnections();
    m_impl->server.stop();
}

} // namespace kvalpaca
