#pragma once

// The whole server: the library's gateway, the cameras and wheels it serves,
// the Alpaca API, the setup page, the HTTP listener and the discovery responder.

#include "AlpacaApi.h"
#include "DeviceList.h"
#include "Discovery.h"
#include "HttpServer.h"
#include "NameStore.h"
#include "Options.h"
#include "SetupPage.h"

#include <kvapi/kvapi.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kvalpaca {

class Server {
public:
    explicit Server(Options options);
    ~Server();

    // Finds the cameras, sets them up, binds the port and starts discovery;
    // throws std::runtime_error when the server cannot listen.
    void start();
    // Serves until stop() (from another thread or a signal).
    void serve();
    void stop();

    int port() const { return m_http.port(); }
    size_t cameraCount() const { return m_devices.cameras().size(); }

private:
    HttpResponse handle(const HttpRequest& request);
    // Adds the cameras not served yet; returns how many.
    size_t addCameras(bool initial);

    Options m_options;
    kv::IGateway* m_gateway = nullptr; // given back in the destructor
    DeviceList m_devices;
    NameStore m_names;
    AlpacaApi m_api;
    SetupPage m_setup;
    HttpServer m_http;
    std::unique_ptr<Discovery> m_discovery;
    std::mutex m_findMutex; // one search for cameras at a time
    std::set<kv::ICameraPtr> m_served;
};

std::string serverVersion();

} // namespace kvalpaca
