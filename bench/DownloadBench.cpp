// A message-mode download of the Brisa's CCD frame (ICX694, 2750 x 2200, 3200
// pixels a packet, 4-byte packet ids) over loopback, from the StartDownload
// request to the finished image: bytes per second, and the packets the
// library had to ask for again. The camera's side is a plain socket that
// sends prepared datagrams as fast as it can, then the virtual camera, lossless
// and with 30 % of the packets lost on their first sending.

#include "camera/Camera.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "udp/SimServer.h"
#include "download/DownloadStatistics.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kv;

namespace {

constexpr const char* c_camera = "127.0.7.20";
constexpr uint32_t c_width = 2750;
constexpr uint32_t c_height = 2200;
constexpr uint32_t c_perPacket = 3200;

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes answer(uint8_t bodyType, const Bytes& body)
{
    Bytes frame{0xA5, bodyType, 1, 0, 0, 0};
    put(frame, static_cast<uint32_t>(body.size()), 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// The camera: answers StartDownload with a V1 record and the whole frame,
// and a PacketRequest with the packets it names.
class PlainCamera {
public:
    PlainCamera()
    {
        Bytes record;
        put(record, c_width, 2);
        put(record, c_height, 2);
        put(record, 0x3F800000, 4);
        put(record, c_perPacket, 4);
        put(record, 0, 4);
        m_record = answer(16, record);
        const size_t pixels = size_t(c_width) * c_height;
        for (uint32_t id = 0; id * size_t(c_perPacket) < pixels; ++id) {
            Bytes body;
            put(body, id, 4);
            for (size_t i = size_t(id) * c_perPacket; i < std::min(pixels, size_t(id + 1) * c_perPacket); ++i)
                put(body, static_cast<uint16_t>(i), 2);
            m_packets.push_back(answer(25, body));
        }
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(6363);
        inet_pton(AF_INET, c_camera, &local.sin_addr);
        const int buffer = 64 << 20;
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("bind");
        m_thread = std::thread([this] { run(); });
    }
    ~PlainCamera()
    {
        m_stop.store(true);
        m_thread.join();
        ::close(m_socket);
    }

private:
    void run()
    {
        std::vector<uint8_t> in(65536);
        while (!m_stop.load()) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(m_socket, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 9 || in[0] != 0xA5)
                continue;
            auto send = [&](const Bytes& frame) {
                ::sendto(m_socket, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            };
            if (in[1] == 16) {
                send(m_record);
                for (const Bytes& packet : m_packets)
                    send(packet);
            } else if (in[1] == 25 && n >= 11) {
                const size_t count = in[9] | (in[10] << 8);
                for (size_t i = 0; i < count && 12 + 2 * i < size_t(n); ++i) {
                    const size_t id = in[11 + 2 * i] | (in[12 + 2 * i] << 8);
                    if (id < m_packets.size())
                        send(m_packets[id]);
                }
            }
        }
    }

    int m_socket = -1;
    Bytes m_record;
    std::vector<Bytes> m_packets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_MessageModeDownload(benchmark::State& state)
{
    PlainCamera camera;
    ICamera::Info info;
    info.model = ICamera::Brisa;
    info.firmwareRevision = 21;
    auto comm = std::make_shared<UDPComm>();
    auto endpoint = std::make_shared<NetEndpoint>(c_camera, 6363, 0);
    CameraPtr wired = kv::Camera::create(info, endpoint, comm);
    wired->setConnection(true);
    Sensor sensor(0, ICamera::Brisa, *wired, *comm);
    comm->registerHandler(&sensor);
    uint64_t rerequested = 0;
    uint64_t failed = 0;
    for (auto _ : state) {
        IPromisePtr download = sensor.startDownload();
        if (download->wait() != IPromise::Complete)
            ++failed;
        download->release();
        const DownloadStatistics stats = sensor.getDownloadStatistics();
        rerequested += stats.packetsRerequested;
    }
    comm->unregisterHandler(&sensor);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * c_width * c_height);
    state.counters["rerequested/download"] =
        benchmark::Counter(double(rerequested) / double(state.iterations()));
    state.counters["failed"] = benchmark::Counter(double(failed));
}
BENCHMARK(BM_MessageModeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Milliseconds per lossless download of the virtual camera's frame, for the
// lossy run to compare itself with.
double g_losslessMs = 0.0;

// The same frame from the virtual camera (Brisa preset, test pattern), the
// exposure itself left out of the timing; `lost` of the packets are lost on
// their first sending (they come when asked for again).
void virtualCameraDownload(benchmark::State& state, double lost, const char* address)
{
    auto clock = std::make_shared<kvsim::ManualClock>();
    auto sim = std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("Brisa"), clock);
    kvsim::SimServer server(sim, address);
    server.start();
    auto comm = std::make_shared<UDPComm>();
    auto endpoint = std::make_shared<NetEndpoint>(server.address(), 6363, 0);
    CameraPtr wired = kv::Camera::create(sim->info(), endpoint, comm);
    wired->setConnection(true);
    if (!wired->initialize()) {
        state.SkipWithError("camera did not initialise");
        return;
    }
    Sensor& sensor = *wired->getSensors().front();
    if (lost > 0.0)
        sim->faults().dropImageDatagrams(lost, kvsim::ImageDropMode::FirstSend);
    uint64_t rerequested = 0;
    uint64_t rounds = 0;
    uint64_t failed = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        TExposureOptions options;
        options.duration = 0.01f;
        IPromisePtr exposure = sensor.startExposure(options);
        exposure->wait();
        exposure->release();
        clock->advance(std::chrono::seconds(3));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        IPromisePtr download = sensor.startDownload();
        if (download->wait() != IPromise::Complete)
            ++failed;
        download->release();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const DownloadStatistics stats = sensor.getDownloadStatistics();
        rerequested += stats.packetsRerequested;
        rounds += stats.requestRounds;
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    const double ms = seconds * 1e3 / n;
    if (lost == 0.0)
        g_losslessMs = ms;
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * c_width * c_height);
    state.counters["rerequested/download"] = benchmark::Counter(double(rerequested) / n);
    state.counters["rounds/download"] = benchmark::Counter(double(rounds) / n);
    state.counters["ms/download"] = benchmark::Counter(ms);
    if (lost > 0.0 && g_losslessMs > 0.0)
        state.counters["vs_lossless"] = benchmark::Counter(ms / g_losslessMs);
    state.counters["failed"] = benchmark::Counter(double(failed));
}

void BM_VirtualCameraDownload(benchmark::State& state)
{
    virtualCameraDownload(state, 0.0, "127.0.7.21");
}
BENCHMARK(BM_VirtualCameraDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A third of the packets, nearly, lost on their first sending: what asking
// again costs beside the lossless download just measured.
void BM_VirtualCameraDownloadThirtyPercentLost(benchmark::State& state)
{
    virtualCameraDownload(state, 0.3, "127.0.7.22");
}
BENCHMARK(BM_VirtualCameraDownloadThirtyPercentLost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
