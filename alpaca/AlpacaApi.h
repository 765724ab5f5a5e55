#pragma once

// The Alpaca device and management API over the server's devices: reads the
// request's path and parameters by the protocol's rules and answers in its
// JSON (or image-bytes) form. Knows nothing of sockets, so that the tests and
// the fuzz target drive it directly.

#include "DeviceList.h"
#include "Http.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kvalpaca {

struct ServerDescription {
    std::string serverName = "kvalpaca";
    std::string manufacturer = "kvapi";
    std::string version;
    std::string location;
};

class AlpacaApi {
public:
    AlpacaApi(ServerDescription description, DeviceList& devices);

    // Every request under /api/ and /management/; anything else is 404.
    HttpResponse handle(const HttpRequest& request);

    // A stable id for a device of that type on the camera with that serial.
    static std::string uniqueId(const std::string& deviceType, const std::string& serial);

private:
    struct Call;
    HttpResponse management(const HttpRequest& request, const std::string& path);
    HttpResponse device(const HttpRequest& request, const std::string& type, size_t number, const std::string& member);
    void cameraMember(Call& call, CameraDevice& camera);
    void wheelMember(Call& call, FilterWheelDevice& wheel);

    ServerDescription m_description;
    DeviceList& m_devices; // the server's; outlives the API
    std::atomic<uint32_t> m_serverTransactionId{0};
};

} // namespace kvalpaca
