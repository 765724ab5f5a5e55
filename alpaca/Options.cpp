#include "Options.h"

#include "client/Address.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <unistd.h>

namespace kvalpaca {

namespace {

int number(const std::string& flag, const std::string& text, int least, int most)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < least || value > most)
        throw UsageError(flag + " takes a number from " + std::to_string(least) + " to " + std::to_string(most) +
                         ", not '" + text + "'");
    return static_cast<int>(value);
}

void checkAddress(const std::string& text)
{
    try {
        kvclient::parseCameraAddress(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

std::string defaultStatePath()
{
    // systemd names the service's state folder; a person's server keeps it at home.
    if (const char* folder = std::getenv("STATE_DIRECTORY"); folder && *folder)
        return std::string(folder) + "/state.json";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.kvalpaca/state.json";
    return {};
}

} // namespace

std::string usageText()
{
    return "Usage: kvalpaca [OPTIONS]\n"
           "An ASCOM Alpaca server for the cameras of libkvapi: each camera is an Alpaca camera,\n"
           "each of its filter wheels an Alpaca filter wheel, on http://HOST:PORT/api/v1/...\n"
           "and the setup page on http://HOST:PORT/setup.\n\n"
           "  --port N            HTTP port (default 11111; 0: any free port)\n"
           "  --bind IP           address to listen on (default 0.0.0.0, every interface)\n"
           "  --address IP[:PORT] serve the network camera at that address (repeatable)\n"
           "  --serial SERIAL     serve the camera with that serial, among those found (repeatable)\n"
           "  --usb               serve every USB and USB3 camera\n"
           "  --discover          serve every camera that answers discovery (the default without\n"
           "                      --address, --serial and --usb)\n"
           "  --config FILE       read these settings, filter names and focus offsets from FILE\n"
           "  --state FILE        keep filter names edited by clients in FILE (default\n"
           "                      $STATE_DIRECTORY/state.json or ~/.kvalpaca/state.json)\n"
           "  --location TEXT     where the server is, as the management API tells it\n"
           "  --discovery-port N  UDP port of the Alpaca discovery responder (default 32227; 0: none)\n"
           "  --poll MS           how often each camera's status is read (default 1000)\n"
           "  --threads N         requests served at once (default 24)\n"
           "  --version           print the version and exit\n"
           "  --help              print this text and exit\n";
}

void readConfigFile(const std::string& path, Options& o)
{
    YAML::Node root;
    try {
        root = YAML::LoadFile(path);
    } catch (const std::exception& e) {
        throw UsageError("cannot read the configuration file " + path + ": " + e.what());
    }
    try {
        if (!root || root.IsNull())
            return;
        if (!root.IsMap())
            throw UsageError("the configuration file " + path + " is no mapping of settings");
        for (const auto& entry : root) {
            const std::string key = entry.first.as<std::string>();
            const YAML::Node& value = entry.second;
            if (key == "port")
                o.port = number("port", value.as<std::string>(), 0, 65535);
            else if (key == "bind")
                o.bind = value.as<std::string>();
            else if (key == "location")
                o.location = value.as<std::string>();
            else if (key == "state")
                o.statePath = value.as<std::string>();
            else if (key == "usb")
                o.usb = value.as<bool>();
            else if (key == "discover")
                o.discover = value.as<bool>();
            else if (key == "discoveryPort")
                o.discoveryPort = number("discoveryPort", value.as<std::string>(), 0, 65535);
            else if (key == "poll")
                o.pollMilliseconds = number("poll", value.as<std::string>(), 50, 60000);
            else if (key == "cameras") {
                for (const auto& camera : value) {
                    if (camera["address"]) {
                        checkAddress(camera["address"].as<std::string>());
                        o.addresses.push_back(camera["address"].as<std::string>());
                    } else if (camera["serial"]) {
                        o.serials.push_back(camera["serial"].as<std::string>());
                    } else {
                        throw UsageError("each camera of " + path + " needs an address or a serial");
                    }
                }
            } else if (key == "filterNames") {
                for (const auto& wheel : value)
                    o.filterNames[wheel.first.as<std::string>()] = wheel.second.as<std::vector<std::string>>();
            } else if (key == "focusOffsets") {
                for (const auto& wheel : value)
                    o.focusOffsets[wheel.first.as<std::string>()] = wheel.second.as<std::vector<int>>();
            } else {
                throw UsageError("the configuration file " + path + " has an unknown setting '" + key + "'");
            }
        }
    } catch (const YAML::Exception& e) {
        throw UsageError("the configuration file " + path + " is malformed: " + e.what());
    }
}

Options parseOptions(int argc, const char* const* argv)
{
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The file first, so that the command line overrides it.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--config") {
            if (i + 1 >= args.size())
                throw UsageError("--config needs a file");
            readConfigFile(args[i + 1], o);
        }
    bool statePathGiven = !o.statePath.empty();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--help" || flag == "-h")
            o.help = true;
        else if (flag == "--version")
            o.version = true;
        else if (flag == "--port")
            o.port = number(flag, value(), 0, 65535);
        else if (flag == "--bind")
            o.bind = value();
        else if (flag == "--address") {
            o.addresses.push_back(value());
            checkAddress(o.addresses.back());
        } else if (flag == "--serial")
            o.serials.push_back(value());
        else if (flag == "--usb")
            o.usb = true;
        else if (flag == "--discover")
            o.discover = true;
        else if (flag == "--config")
            value();
        else if (flag == "--state") {
            o.statePath = value();
            statePathGiven = true;
        } else if (flag == "--location")
            o.location = value();
        else if (flag == "--discovery-port")
            o.discoveryPort = number(flag, value(), 0, 65535);
        else if (flag == "--poll")
            o.pollMilliseconds = number(flag, value(), 50, 60000);
        else if (flag == "--threads")
            o.threads = number(flag, value(), 4, 256);
        else
            throw UsageError("unknown option " + flag + " (kvalpaca --help lists them)");
    }
    if (!statePathGiven)
        o.statePath = defaultStatePath();
    if (o.location.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            o.location = host;
    }
    return o;
}

} // namespace kvalpaca
