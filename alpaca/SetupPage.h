#pragma once

// The server's own web page (/setup, and each device's setup page): the
// cameras and their state, the cooler's last hour, the last image's preview,
// connect and disconnect, the cooler's set-point and the filter names. Plain
// HTML, CSS and JavaScript served from the program; the page changes the
// devices through the Alpaca API itself, and reads the rest from /setup/state.

#include "DeviceList.h"
#include "Http.h"

#include <functional>
#include <string>

namespace kvalpaca {

class SetupPage {
public:
    // `rescan` looks for cameras again and returns how many were added.
    SetupPage(DeviceList& devices, std::string version, std::function<size_t()> rescan);

    // Every request under /setup.
    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse state() const;

    DeviceList& m_devices; // the server's; outlives the page
    std::string m_version;
    std::function<size_t()> m_rescan;
};

} // namespace kvalpaca
