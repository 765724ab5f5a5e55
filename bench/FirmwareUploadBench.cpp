// A full firmware upload through the public interface against a virtual camera
// on loopback, every block read back and compared: seconds and MB/s of the
// image written and verified. Per model group: the 4 MiB partition of models 3
// to 8 (64-byte blocks, one exchange each way per block) and the 16 MiB
// partition of the IMX platform (4096-byte blocks). The erase is the virtual
// camera's (a few milliseconds per sector) and not what is measured.
#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "Bitstream.h"
#include "camera/Camera.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "transport/UDPController.h"
#include "udp/SimServer.h"
#include "unit/logging/LogFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


int run(const char* preset, kv::ICamera::Model model, const char* part, const char* address)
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
    return 0;
}

} // namespace

int main()
{
    int failures = 0;
    failures += run("BrisaCMOS", kv::ICamera::BrisaCMOS, "xc7a100t", "127.0.9.2");
    failures += run("BrisaBC455", kv::ICamera::BrisaBC455, "xcku3p-ffva676", "127.0.9.3");
    return failures == 0 ? 0 : 1;
}
