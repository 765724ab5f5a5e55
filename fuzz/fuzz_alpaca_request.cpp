// kvalpaca reads whatever a network client sends: the path, the parameters'
// names and values, the Accept header, and discovery datagrams. Every answer
// must be a status the protocol has, with a body that says something.

#include "AlpacaApi.h"
#include "Discovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Lines: method, path, Accept, then name=value parameters.
    kvalpaca::HttpRequest request;
    size_t at = 0;
    const auto line = [&]() {
        const size_t end = text.find('\n', at);
        std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        return piece;
    };
    request.method = line();
    request.path = line();
    request.accept = line();
    while (at < text.size()) {
        const std::string parameter = line();
        const size_t equals = parameter.find('=');
        request.params.emplace_back(parameter.substr(0, equals),
                                    equals == std::string::npos ? "" : parameter.substr(equals + 1));
    }
    static kvalpaca::DeviceList devices;
    static kvalpaca::AlpacaApi api(kvalpaca::ServerDescription{"kvalpaca", "kvapi", "4", "here"}, devices);
    const kvalpaca::HttpResponse response = api.handle(request);
    const int status = response.status;
    if (status != 200 && status != 400 && status != 404 && status != 405)
        std::abort();
    if (response.body.empty() && !response.producer)
        std::abort();

    const std::string reply = kvalpaca::Discovery::answer(text.data(), text.size(), 11111);
    if (!reply.empty() && reply != "{\"AlpacaPort\":11111}")
        std::abort();
    return 0;
}
