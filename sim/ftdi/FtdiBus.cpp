#include "ftdi/FtdiBus.h"

#include "daemon/CommandLine.h"
#include "firmware/ConfigFile.h"
#include "firmware/Presets.h"
#include "transport/FtdiTypes.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kvsim {

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        const size_t first = part.find_first_not_of(" \t");
        const size_t last = part.find_last_not_of(" \t");
        if (first != std::string::npos)
            parts.push_back(part.substr(first, last - first + 1));
    }
    return parts;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

uint32_t number(const std::string& text)
{
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > UINT32_MAX)
        throw std::invalid_argument("Not a number: " + text);
    return static_cast<uint32_t>(value);
}

} // namespace

FtdiBus::FtdiBus(UsbBus bus) : m_bus(bus)
{
    if (const char* devices = std::getenv("KVSIM_FTDI_DEVICES")) {
        for (const std::string& entry : split(devices, ';')) {
            try {
                add(entry);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "KVSIM_FTDI_DEVICES: %s: %s\n", entry.c_str(), e.what());
            }
        }
    }
}

void FtdiBus::add(const std::string& entry)
{
    const size_t colon = entry.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("an entry starts with usb: or usb3:");
    const std::string busName = entry.substr(0, colon);
    if (busName != "usb" && busName != "usb3")
        throw std::invalid_argument("an entry starts with usb: or usb3:");
    if ((busName == "usb") != (m_bus == UsbBus::D2xx))
        return; // the other library's device
    const std::vector<std::string> fields = split(entry.substr(colon + 1), ',');
    if (fields.empty())
        throw std::invalid_argument("no camera named");
    UsbDeviceSettings settings;
    settings.bus = m_bus;
    settings.camera = fields[0] == "other" ? std::string() : fields[0];
    std::string cameraSerial;
    for (size_t i = 1; i < fields.size(); ++i) {
        const size_t equals = fields[i].find('=');
        const std::string key = fields[i].substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : fields[i].substr(equals + 1);
        if (key == "serial" && !value.empty() && value.size() < 16)
            settings.serial = value;
        else if (key == "id")
            settings.id = number(value);
        else if (key == "camera-serial")
            cameraSerial = value;
        else if (key == "mute")
            settings.answersDiscovery = false;
        else
            throw std::invalid_argument("unknown option " + fields[i]);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t n = ++m_added;
    if (settings.serial.empty()) {
        char serial[16];
        std::snprintf(serial, sizeof serial, m_bus == UsbBus::D2xx ? "FTKV%04uA" : "KV3%06u", n);
        settings.serial = serial;
    }
    if (settings.id == 0) {
        using namespace kv::Consts;
        settings.id = settings.camera.empty() ? 0x04036001u : m_bus == UsbBus::D2xx ? Usb::VIDPID : Usb3::VIDPID_FT601;
    }
    VirtualCameraPtr camera;
    if (!settings.camera.empty()) {
        CameraConfig config = endsWith(settings.camera, ".yml") || endsWith(settings.camera, ".yaml")
                                  ? ConfigFile::load(settings.camera)
                                  : Presets::camera(settings.camera);
        if (!cameraSerial.empty())
            config.serialNumber = ConfigFile::serialFromText(cameraSerial);
        // Behind a USB3 bridge a camera sends each frame whole.
        if (m_bus == UsbBus::D3xx)
            config.images.wholeFrame = true;
        camera = std::make_shared<VirtualCamera>(config);
    }
    if (deviceLocked(settings.serial))
        throw std::invalid_argument("a device with serial " + settings.serial + " is already there");
    m_devices.push_back(std::make_shared<UsbDevice>(settings, camera, 0x1000 + n));
}

UsbDevicePtr FtdiBus::deviceLocked(const std::string& serial) const
{
    for (const UsbDevicePtr& device : m_devices)
        if (device->settings().serial == serial)
            return device;
    return nullptr;
}

std::vector<UsbDevicePtr> FtdiBus::createList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_list.clear();
    for (const UsbDevicePtr& device : m_devices)
        if (device->plugged())
            m_list.push_back(device);
    return m_list;
}

UsbDevicePtr FtdiBus::listed(uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_list.size() ? m_list[index] : nullptr;
}

UsbDevicePtr FtdiBus::bySerial(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const UsbDevicePtr device = deviceLocked(serial);
    return device && device->plugged() ? device : nullptr;
}

bool FtdiBus::isOpen(const UsbDevicePtr& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_handles)
        if (entry.second->device == device && entry.second->generation == device->generation())
            return true;
    return false;
}

uint32_t FtdiBus::open(const UsbDevicePtr& device, void*& handle)
{
    if (!device || !device->plugged())
        return kv::Consts::Usb::FT_DEVICE_NOT_FOUND;
    if (device->takeOpenFailure())
        return kv::Consts::Usb::FT_DEVICE_NOT_FOUND;
    // One handle per device, as the bridge allows.
    if (isOpen(device))
        return kv::Consts::Usb::FT_DEVICE_NOT_OPENED;
    device->reset();
    auto entry = std::make_shared<Handle>();
    entry->device = device;
    entry->generation = device->generation();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextHandle += 0x10;
    m_handles[m_nextHandle] = entry;
    handle = reinterpret_cast<void*>(m_nextHandle);
    return 0;
}

FtdiBus::HandlePtr FtdiBus::handle(void* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_handles.end() ? nullptr : it->second;
}

uint32_t FtdiBus::live(void* handle, HandlePtr& entry)
{
    entry = this->handle(handle);
    if (!entry)
        return kv::Consts::Usb::FT_INVALID_HANDLE;
    if (!entry->device->plugged() || entry->generation != entry->device->generation())
        return entry->device->statusGone();
    return 0;
}

uint32_t FtdiBus::close(void* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.erase(reinterpret_cast<uintptr_t>(handle)) ? 0u : uint32_t(kv::Consts::Usb::FT_INVALID_HANDLE);
}

std::string FtdiBus::control(const std::string& command)
{
    std::istringstream in(command);
    std::string verb, serial;
    in >> verb;
    if (verb == "reset") {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const UsbDevicePtr& device : m_devices)
            device->unplug();
        m_devices.clear();
        m_list.clear();
        return "no devices";
    }
    if (verb == "add") {
        std::string entry;
        std::getline(in >> std::ws, entry);
        add(entry);
        return "added " + entry;
    }
    in >> serial;
    UsbDevicePtr device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = deviceLocked(serial);
    }
    if (!device)
        throw std::invalid_argument("no device with serial " + serial);
    std::string a, b;
    in >> a >> b;
    if (verb == "unplug")
        device->unplug();
    else if (verb == "plug")
        device->plug();
    else if (verb == "fail-writes")
        device->failWrites(number(a));
    else if (verb == "fail-reads")
        device->failReadsWith(number(a), number(b));
    else if (verb == "short-reads")
        device->shortenReads(number(a), b.empty() ? 0 : number(b));
    else if (verb == "delay-images")
        device->delayNextImages(std::chrono::milliseconds(number(a)));
    else if (verb == "frame-length")
        device->forgeFrameLength(number(a));
    else if (verb == "fail-opens")
        device->failOpens(number(a));
    else if (verb == "delay")
        device->delayNextAnswer(std::chrono::milliseconds(number(a)));
    else if (verb == "fail-pipe-timeout")
        device->failPipeTimeout(a == "on");
    else if (verb == "camera" && device->camera()) {
        std::string rest = a + (b.empty() ? "" : " " + b);
        std::string tail;
        std::getline(in, tail);
        return CommandLine::runCommand(rest + tail, *device->camera());
    } else
        throw std::invalid_argument("unknown command: " + command);
    return verb + " " + serial;
}

long FtdiBus::query(const std::string& what)
{
    std::istringstream in(what);
    std::string verb, serial;
    in >> verb >> serial;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (verb == "devices")
        return static_cast<long>(m_devices.size());
    const UsbDevicePtr device = deviceLocked(serial);
    if (!device)
        return -1;
    if (verb == "cycles")
        return device->portCycles.load();
    if (verb == "handles" || verb == "read-timeout") {
        long handles = 0, timeout = -1;
        for (const auto& entry : m_handles) {
            if (entry.second->device != device)
                continue;
            ++handles;
            const Handle& h = *entry.second;
            const auto pipe = h.pipeTimeoutsMs.find(kv::Consts::Usb3::c_readPipeUsr);
            timeout = m_bus == UsbBus::D2xx ? long(h.readTimeoutMs) : pipe == h.pipeTimeoutsMs.end() ? 0L : long(pipe->second);
        }
        return verb == "handles" ? handles : timeout;
    }
    if (verb == "requests" && device->camera()) {
        unsigned bodyType = 0;
        in >> bodyType;
        return static_cast<long>(device->camera()->journal().count(static_cast<uint8_t>(bodyType)));
    }
    return -1;
}

} // namespace kvsim
