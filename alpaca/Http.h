#pragma once

// A request and its answer as the server's handlers see them, apart from the
// HTTP library that carries them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvalpaca {

struct HttpRequest {
    std::string method; // "GET", "PUT", ...
    std::string path;   // without the query
    // The query's and, for a form body, the body's parameters, decoded, in their order.
    std::vector<std::pair<std::string, std::string>> params;
    std::string accept; // the Accept header
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // A body made piece by piece instead (`body` unused): each call points
    // `piece` at the next piece, which stays valid until the next call, and
    // returns false when there is none. With a known length the answer
    // carries it; else it is sent chunked.
    std::function<bool(std::string_view& piece)> producer;
    size_t length = static_cast<size_t>(-1);
    std::vector<std::pair<std::string, std::string>> headers;
};

} // namespace kvalpaca
