#pragma once

// The HTTP side: a listening socket, a pool of threads, and each request
// handed to the handler as an HttpRequest. The one place that sees the HTTP
// library, whose header is heavy.

#include "Http.h"

#include <functional>
#include <memory>
#include <string>

namespace kvalpaca {

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // `threads` requests are served at once (a kept-alive connection holds one).
    HttpServer(Handler handler, size_t threads);
    ~HttpServer();

    // Binds the address and port; false (with `error` set) when it cannot.
    // Port 0 takes a free port; port() says which.
    bool bind(const std::string& address, int port, std::string& error);
    int port() const;
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kvalpaca
