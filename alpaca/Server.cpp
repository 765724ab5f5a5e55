#include "Server.h"

#include "client/Address.h"
#include "client/CameraFinder.h"

#include <iostream>

namespace kvalpaca {

#ifndef KVALPACA_VERSION
#define KVALPACA_VERSION "0"
#endif

std::string serverVersion() { return KVALPACA_VERSION; }

namespace {

std::string problemOfStore(const std::string& path)
{
    std::string problem;
    NameStore probe(path, &problem);
    return problem;
}

} // namespace

Server::Server(Options options)
    : m_options(std::move(options)), m_names(m_options.statePath),
      m_api(ServerDescription{"kvalpaca", "kvapi", serverVersion(), m_options.location}, m_devices),
      m_setup(m_devices, serverVersion(), [this] { return addCameras(false); }),
      m_http([this](const HttpRequest& request) { return handle(request); },
             static_cast<size_t>(m_options.threads))
{
    if (const std::string problem = problemOfStore(m_options.statePath); !problem.empty())
        std::cerr << "kvalpaca: " << problem << std::endl;
}

Server::~Server()
{
    stop();
    if (m_discovery)
        m_discovery->stop();
    // The devices' threads end before the gateway that owns their cameras goes.
    m_devices.clear();
    if (m_gateway)
        deleteGateway(m_gateway);
}

HttpResponse Server::handle(const HttpRequest& request)
{
    if (request.path == "/" || request.path.rfind("/setup", 0) == 0)
        return m_setup.handle(request);
    return m_api.handle(request);
}

size_t Server::addCameras(bool initial)
{
    std::lock_guard<std::mutex> lock(m_findMutex);
    std::vector<kvclient::FoundCamera> found;
    // Addresses are asked directly; serials are looked for among all that answer.
    for (const std::string& text : m_options.addresses) {
        const auto at = kvclient::findCameraAt(*m_gateway, kvclient::parseCameraAddress(text));
        if (at.empty() && initial)
            std::cerr << "kvalpaca: no camera answered at " << text << std::endl;
        found.insert(found.end(), at.begin(), at.end());
    }
    const bool lookEverywhere = m_options.discoverAll() || !m_options.serials.empty();
    if (lookEverywhere || m_options.usb) {
        std::vector<kvclient::FoundCamera> all = kvclient::findCameras(
            *m_gateway, m_options.usb || lookEverywhere, m_options.discoverAll() || !m_options.serials.empty());
        for (const auto& camera : all) {
            bool wanted = m_options.discoverAll() || (m_options.usb && camera.bus != kv::Net);
            for (const std::string& serial : m_options.serials) {
                try {
                    kvclient::CameraChoice choice;
                    choice.serial = serial;
                    wanted = wanted || kvclient::chooseCamera({camera}, choice).camera == camera.camera;
                } catch (const kvclient::ChoiceError&) {
                }
            }
            if (wanted)
                found.push_back(camera);
        }
    }
    kvclient::sortCameras(found);
    size_t added = 0;
    for (const auto& camera : found) {
        if (!m_served.insert(camera.camera).second)
            continue;
        CameraDevice::Timing timing;
        timing.poll = std::chrono::milliseconds(m_options.pollMilliseconds);
        auto device = std::make_shared<CameraDevice>(camera.camera, camera.address, timing);
        try {
            device->start();
        } catch (const std::exception& e) {
            std::cerr << "kvalpaca: camera " << (camera.address.empty() ? "on USB" : "at " + camera.address)
                      << " left out: " << e.what() << std::endl;
            m_served.erase(camera.camera);
            continue;
        }
        const std::string serial = device->facts().serial;
        m_devices.add(device);
        ++added;
        std::cerr << "kvalpaca: camera " << m_devices.cameras().size() - 1 << ": " << device->facts().model << " "
                  << serial << (camera.address.empty() ? " on USB" : " at " + camera.address) << std::endl;
        kv::IFWPtr fw = camera.camera->getFW();
        if (fw && fw->getSlots() > 0) {
            std::vector<std::string> names = m_names.names(serial);
            if (names.empty() && m_options.filterNames.count(serial))
                names = m_options.filterNames.at(serial);
            std::vector<int> offsets;
            if (m_options.focusOffsets.count(serial))
                offsets = m_options.focusOffsets.at(serial);
            auto wheel = std::make_shared<FilterWheelDevice>(
                fw, serial, names, offsets, [this, serial](const std::vector<std::string>& edited) {
                    std::string problem;
                    if (!m_names.save(serial, edited, &problem))
                        std::cerr << "kvalpaca: the filter names were not kept: " << problem << std::endl;
                });
            wheel->start();
            m_devices.add(wheel);
            std::cerr << "kvalpaca: filter wheel " << m_devices.wheels().size() - 1 << ": " << fw->getSlots()
                      << " positions, on camera " << serial << std::endl;
        }
    }
    return added;
}

void Server::start()
{
    m_gateway = getGateway();
    addCameras(true);
    std::string error;
    if (!m_http.bind(m_options.bind, m_options.port, error))
        throw std::runtime_error(error);
    if (m_options.discoveryPort > 0) {
        m_discovery = std::make_unique<Discovery>(m_http.port());
        if (!m_discovery->start(static_cast<uint16_t>(m_options.discoveryPort), error)) {
            std::cerr << "kvalpaca: " << error << "; clients find the server by its address only" << std::endl;
            m_discovery.reset();
        }
    }
}

void Server::serve() { m_http.serve(); }

void Server::stop() { m_http.stop(); }

} // namespace kvalpaca
