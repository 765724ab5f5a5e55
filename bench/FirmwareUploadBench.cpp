// A full firmware upload through the public interface against a virtual camera
// on loopback, every block read back and compared: seconds and MB/s of the
// image written and verified. Per model group: the 4 MiB partition of models 3
// to 8 (64-byte blocks, one exchange each way per block) and the 16 MiB
// partition of the IMX platform (4096-byte blocks). The erase is the virtual
// camera's (a few milliseconds per sector) and not what is measured.
// Beside it, in the same run, the round trip of a plain pair of loopback
// sockets with blocks of the same size: the floor under one exchange at a time.
#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "Bitstream.h"
#include "camera/Camera.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "transport/UDPController.h"
#include "udp/SimServer.h"
#include "unit/logging/LogFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in loopbackAddress(const char* address, uint16_t port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    return where;
}

// Median round trip, in microseconds, of `bytes`-long datagrams echoed by a
// thread over loopback: nothing but two sockets and the kernel.
double plainRoundTripMicros(const char* address, size_t bytes, int count)
{
    const int echo = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in echoAt = loopbackAddress(address, 6364);
    if (echo < 0 || client < 0 || ::bind(echo, reinterpret_cast<const sockaddr*>(&echoAt), sizeof echoAt) != 0) {
        ::close(echo);
        ::close(client);
        return -1;
    }
    std::thread echoer([echo, count] {
        std::vector<char> datagram(65536);
        for (int i = 0; i < count; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            pollfd ready{echo, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                return;
            const ssize_t got = ::recvfrom(echo, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got > 0)
                ::sendto(echo, datagram.data(), static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    });
    std::vector<char> datagram(bytes, 0x5A);
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ::sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&echoAt), sizeof echoAt);
        pollfd ready{client, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0 || ::recv(client, datagram.data(), datagram.size(), 0) <= 0)
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    echoer.join();
    ::close(echo);
    ::close(client);
    if (micros.empty())
        return -1;
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}


int run(const char* preset, kv::ICamera::Model model, const char* part, const char* address, size_t block)
{
    // No log or configuration file lands in the real home.
    logtest::TempHome home;
    kvsim::CameraConfig config = kvsim::Presets::camera(preset);
    config.sensors.clear();
    config.flash.sectorEraseMicroseconds = 100;
    kvsim::SimServer server(std::make_shared<kvsim::VirtualCamera>(config), address);
    server.start();
    kv::UDPController::get().setDiscoveryWindow(50);
    kv::IGateway* gateway = getGateway();
    gateway->queryNetCamera(address, 6363);
    auto* camera = dynamic_cast<kv::Camera*>(gateway->getNetCamera(address, 6363));
    if (camera == nullptr || !camera->initialize()) {
        std::fprintf(stderr, "%s: no camera\n", preset);
        deleteGateway(gateway);
        return 1;
    }
    kv::FirmwareUpload::Limits limits;
    limits.partitionErasePause = std::chrono::milliseconds(0);
    limits.pollInterval = std::chrono::milliseconds(1);
    camera->setUploadLimits(limits);

    // The largest file the partition takes.
    const size_t partition = static_cast<size_t>(kv::Constants::getFlashMemBytes(model));
    kvtest::BitstreamLayout layout;
    char userId[16];
    std::snprintf(userId, sizeof(userId), "7CA5%04X", static_cast<unsigned>(model == kv::ICamera::BrisaBC461 ? kv::ICamera::BrisaBC455 : model));
    layout.userId = userId;
    layout.part = part;
    layout.payloadBytes = partition - kvtest::bitstreamHeader(layout).size() - 200;
    std::vector<unsigned char> file = kvtest::makeBitstream(layout);
    file.resize(partition, 0x5A);
    const std::string path = home.path() + "/image.bit";
    kvtest::writeFile(path, file);
    const size_t image = file.size() - kvtest::imageOffset(file);

    const auto start = std::chrono::steady_clock::now();
    kv::IPromisePtr promise = camera->upload(path.c_str());
    const kv::IPromise::Status status = promise->wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char error[256] = {};
    size_t length = sizeof(error) - 1;
    promise->getLastError(error, length);
    promise->release();
    deleteGateway(gateway);
    if (status != kv::IPromise::Complete) {
        std::fprintf(stderr, "%s: upload failed: %s\n", preset, error);
        return 1;
    }
    std::printf("%-11s %8.2f MiB written and read back in %6.2f s: %6.2f MB/s\n", preset,
                static_cast<double>(image) / (1 << 20), seconds, static_cast<double>(image) / 1e6 / seconds);
    // A block costs two exchanges, its write and its read-back.
    const double exchanges = 2.0 * static_cast<double>((image + block - 1) / block);
    const double plain = plainRoundTripMicros(address, block + 16, 20000);
    std::printf("%-11s %8.1f us per exchange (%.0f exchanges); plain socket pair %.1f us, ratio %.2f; "
                "floor at one exchange at a time %.2f s\n",
                preset, seconds * 1e6 / exchanges, exchanges, plain, seconds * 1e6 / exchanges / plain,
                plain * exchanges / 1e6);
    return 0;
}

} // namespace

int main()
{
    int failures = 0;
    failures += run("BrisaCMOS", kv::ICamera::BrisaCMOS, "xc7a100t", "127.0.9.2", 64);
    failures += run("BrisaBC455", kv::ICamera::BrisaBC455, "xcku3p-ffva676", "127.0.9.3", 4096);
    return failures == 0 ? 0 : 1;
}
