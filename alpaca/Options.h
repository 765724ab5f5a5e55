#pragma once

// What the server is told: the command line over the configuration file.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvalpaca {

struct Options {
    int port = 11111;
    std::string bind = "0.0.0.0";
    std::vector<std::string> addresses; // "IP" or "IP:PORT"
    std::vector<std::string> serials;
    bool usb = false;
    bool discover = false;              // every camera that answers discovery
    int discoveryPort = 32227;          // 0: no discovery responder
    std::string location;
    std::string statePath;              // where edited filter names are kept; empty: nowhere
    int pollMilliseconds = 1000;
    int threads = 24;
    bool help = false;
    bool version = false;
    std::map<std::string, std::vector<std::string>> filterNames;  // by camera serial
    std::map<std::string, std::vector<int>> focusOffsets;         // by camera serial

    // Without --address, --serial or --usb the server takes every camera it finds.
    bool discoverAll() const { return discover || (addresses.empty() && serials.empty() && !usb); }
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the command line (and the file --config names, which it overrides).
// Throws UsageError.
Options parseOptions(int argc, const char* const* argv);

// Reads a configuration file into `options`. Throws UsageError.
void readConfigFile(const std::string& path, Options& options);

std::string usageText();

} // namespace kvalpaca
