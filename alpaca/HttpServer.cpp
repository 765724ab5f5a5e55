#include "HttpServer.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kvalpaca {

struct HttpServer::Impl {
    httplib::Server server;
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
    httplib::Server& server = m_impl->server;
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

void HttpServer::stop() { m_impl->server.stop(); }

} // namespace kvalpaca
