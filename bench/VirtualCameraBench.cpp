// How many requests a virtual camera answers per second, in the firmware alone
// and over loopback UDP: the ceiling for the library's exchanges in tests.
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "protocol/V1Message.h"
#include "protocol/frame/NetEndpoint.h"
#include "udp/SimServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

kv::IOBufferPtr request(kv::BodyType type)
{
    kv::V1RequestMessage message(type, kv::V1None);
    message.updateEndpoint(std::make_shared<kv::NetEndpoint>("127.0.0.2", 6363, 0), -1);
    return message.getBuffer();
}

void FirmwareAnswersStatus(benchmark::State& state)
{
    auto camera = kvsim::VirtualCamera::fromPreset("BrisaBC455");
    const auto frame = request(kv::GetCameraStatus);
    for (auto _ : state)
        benchmark::DoNotOptimize(camera->receive(frame));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FirmwareAnswersStatus);

void LoopbackRoundTrip(benchmark::State& state)
{
    kvsim::SimServer server(kvsim::VirtualCamera::fromPreset("BrisaBC455"), "127.0.0.2", 0);
    server.setBroadcastAddress("");
    server.start();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    const auto frame = request(kv::GetCameraStatus);
    char buffer[256];
    for (auto _ : state) {
        ::sendto(fd, frame->data, frame->length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1 || ::recv(fd, buffer, sizeof(buffer), 0) <= 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoopbackRoundTrip)->UseRealTime();

// A request frame with the given body.
kv::IOBufferPtr raw(uint8_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> b{0xA5, type, 0, 0, 0};
    const auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return kv::IOBuffer::newBuffer(reinterpret_cast<const char*>(b.data()), b.size());
}

kv::IOBufferPtr exposure()
{
    std::vector<uint8_t> body(6, 0);
    const float seconds = 1.0f;
    std::memcpy(body.data(), &seconds, 4);
    body[4] = 1;
    return raw(kv::StartExposure, body);
}

// A full IMX455 readout (9632 x 6388) rendered and laid out for streaming, per source.
void FullFrameReadOut(benchmark::State& state)
{
    auto config = kvsim::Presets::camera("BrisaBC455");
    config.images.source = state.range(0) ? "sky" : "pattern";
    auto clock = std::make_shared<kvsim::ManualClock>();
    kvsim::VirtualCamera camera(config, clock);
    for (auto _ : state) {
        camera.receive(exposure());
        clock->advance(std::chrono::seconds(10));
        benchmark::DoNotOptimize(camera.receive(raw(kv::StartDownload, {})));
    }
    state.SetBytesProcessed(state.iterations() * 9632ll * 6388 * 2);
    state.SetLabel(state.range(0) ? "sky" : "pattern");
}
BENCHMARK(FullFrameReadOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full IMX455 frame streamed over loopback to an image channel nobody reads:
// the rate at which the front end hands datagrams to the kernel.
void FullFrameStream(benchmark::State& state)
{
    auto clock = std::make_shared<kvsim::ManualClock>();
    auto camera = std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("BrisaBC455"), clock);
    kvsim::SimServer server(camera, "127.0.0.2", 0);
    server.setBroadcastAddress("");
    server.start();
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    ::bind(sink, reinterpret_cast<sockaddr*>(&where), sizeof(where));
    socklen_t length = sizeof(where);
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&where), &length);
    std::vector<uint8_t> channels(16, 0);
    std::memcpy(channels.data(), &where.sin_addr.s_addr, 4);
    std::memcpy(channels.data() + 4, &where.sin_port, 2);
    std::swap(channels[4], channels[5]); // the ports travel little-endian
    auto channelFrame = raw(kv::SetImageChannels, channels);
    camera->receive(channelFrame);
    camera->receive(exposure());
    clock->advance(std::chrono::seconds(10));
    camera->receive(raw(kv::StartDownload, {}));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    std::vector<uint8_t> range(6, 0);
    const uint16_t count = 3 * 6388;
    std::memcpy(range.data() + 4, &count, 2);
    const auto ask = raw(kv::PacketRequestExt, range);
    for (auto _ : state) {
        const uint64_t before = server.imageDatagramsSent();
        ::sendto(fd, ask->data, ask->length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        while (server.imageDatagramsSent() < before + count)
            std::this_thread::yield();
    }
    ::close(fd);
    ::close(sink);
    state.SetBytesProcessed(state.iterations() * 9632ll * 6388 * 2);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(FullFrameStream)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
