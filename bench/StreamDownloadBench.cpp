// A stream download of a full IMX455 readout (9632 x 6388, 19,164 datagrams of
// 6,448 bytes) from kvsim running as its own process, through the public
// interface, from startDownload to the finished image; beside it, in the same
// run, a plain loopback sender and receiver moving the same bytes in datagrams
// of the same size (recvmmsg, each packet copied to its place in a frame).
// Also: the same download with 1 % and with 30 % of packets lost on their
// first sending (beside the lossless one: vs_lossless),
// the process's peak RSS, and the host-side assembly alone beside memcpy.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_download.h>

#include "download/IDownloadSensor.h"
#include "download/ImageProcessorStream.h"
#include "image/ImageMetadata.h"
#include "peripheral/ICameraLink.h"
#include "transport/UDPComm.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One frame is 9632 x 6388 pixels at 2 bytes each, which is 123,058,432 bytes. Each line is
// carried in 3 datagrams, giving 3 x 6388 = 19,164 datagrams per frame.
constexpr uint32_t c_width = 9632;
constexpr uint32_t c_height = 6388;
constexpr uint32_t c_perLine = 3;
constexpr uint32_t c_lineOffset = 3216;
// A datagram holds a 16-byte header and a 6,432-byte payload. Packet k of a line starts at pixel k
// x 3216, which is byte k x 6432. The third packet reaches 16 pixels past the line's end.
constexpr size_t c_datagram = 6448;
constexpr size_t c_frameBytes = size_t(c_width) * c_height * 2;
constexpr uint32_t c_packets = c_perLine * c_height;

// Written by BM_PlainLoopbackPair and read later by streamDownload for vs_plain. This works only
// because the plain pair is registered, and so run, first.
double g_plainGBps = 0.0;
// Seconds per lossless download from kvsim, for the lossy runs to compare with.
double g_losslessSeconds = 0.0;

// ---- The plain pair ------------------------------------------------------------

void BM_PlainLoopbackPair(benchmark::State& state)
{
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The socket asks for a 256 MiB receive buffer. SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it
    // the plain SO_RCVBUF request is capped by the system limit.
    const int size = 256 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&at), &length);
    // After 200 ms with no data, recvmmsg returns an error, and the receive loop treats that as
    // the end of the frame.
    timeval timeout{0, 200000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::vector<uint8_t> frame(c_frameBytes);
    // The 256 datagram slots are reused for every batch. Only the 4-byte id at offset 10 is
    // rewritten, so the sender never builds a whole frame.
    std::vector<uint8_t> source(c_datagram * 256, 0x5A);
    constexpr size_t c_batch = 64;
    std::vector<uint8_t> batch(c_batch * c_datagram);
    uint64_t received = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        std::thread sender([&] {
            const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
            std::array<mmsghdr, 256> messages{};
            std::array<iovec, 256> vectors{};
            // 19,164 packets are sent in 75 batches: 74 of 256 and a last one of 220.
            for (uint32_t first = 0; first < c_packets; first += 256) {
                const uint32_t n = std::min<uint32_t>(256, c_packets - first);
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* d = source.data() + i * c_datagram;
                    const uint32_t id = first + i;
                    std::memcpy(d + 10, &id, 4);
                    vectors[i] = {d, c_datagram};
                    messages[i].msg_hdr = {};
                    messages[i].msg_hdr.msg_name = &at;
                    messages[i].msg_hdr.msg_namelen = sizeof at;
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                uint32_t sent = 0;
                // sendmmsg may accept fewer messages than it was given. The loop resends from the
                // first one not yet sent until the whole batch is gone.
                while (sent < n) {
                    const int r = ::sendmmsg(tx, messages.data() + sent, n - sent, 0);
                    if (r > 0)
                        sent += uint32_t(r);
                }
            }
            ::close(tx);
        });
        const auto start = Clock::now();
        // The time ends at the last datagram, not at the quiet time after a loss.
        auto last = start;
        uint32_t got = 0;
        std::array<mmsghdr, c_batch> messages{};
        std::array<iovec, c_batch> vectors{};
        while (got < c_packets) {
            for (size_t i = 0; i < c_batch; ++i) {
                vectors[i] = {batch.data() + i * c_datagram, c_datagram};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_WAITFORONE blocks only until the first datagram arrives. It then takes whatever
            // else is already queued, up to 64.
            const int n = ::recvmmsg(rx, messages.data(), c_batch, MSG_WAITFORONE, nullptr);
            if (n <= 0)
                break; // quiet: whatever was lost stays lost
            for (int i = 0; i < n; ++i) {
                const uint8_t* d = batch.data() + size_t(i) * c_datagram;
                uint32_t id = 0;
                std::memcpy(&id, d + 10, 4);
                const size_t line = id / c_perLine, k = id % c_perLine;
                const size_t at2 = (line * c_width + k * c_lineOffset) * 2;
                // The id gives the line and the packet within it, and that gives the byte offset.
                // The copy is clamped at the end of the frame. For the last packet of the last
                // line, at2 is frameBytes - 6400, so 6400 of the 6432 bytes are copied.
                const size_t bytes = std::min<size_t>(messages[i].msg_len - 16, c_frameBytes - std::min(at2, c_frameBytes));
                std::memcpy(frame.data() + at2, d + 16, bytes);
            }
            got += uint32_t(n);
            last = Clock::now();
        }
        // The time runs from start to the last batch received, not to the timeout, so a lost tail
        // does not add 200 ms.
        const double seconds = std::chrono::duration<double>(last - start).count();
        sender.join();
        received += got;
        totalSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    ::close(rx);
    state.SetBytesProcessed(int64_t(received) * int64_t(c_datagram - 16));
    state.counters["GB/s"] = benchmark::Counter(double(received) * (c_datagram - 16), benchmark::Counter::kIsRate);
    // Lost datagrams are every datagram sent across all iterations minus those received.
    state.counters["lost"] = double(uint64_t(state.iterations()) * c_packets - received);
    // Bytes received over the summed receive times, with the divisor kept at least 1e-9.
    g_plainGBps = double(received) * (c_datagram - 16) / 1e9 / std::max(1e-9, totalSeconds);
}

// ---- kvsim as a process -----------------------------------------------------------

class Kvsim {
public:
    // Starts kvsim on the given address with the BrisaBC455 model, plus any extra arguments. Its
    // stdout and stderr go to /dev/null.
    Kvsim(const std::string& address, const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {KVSIM_EXECUTABLE, "--address", address, "--model", "BrisaBC455", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv points into the strings held by args, so args must outlive posix_spawn.
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // m_ok is set only when the spawn succeeded, so the destructor signals and reaps only a
        // real child.
        m_ok = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Sends SIGTERM, then waits for the child, so no zombie or running simulator outlives the
    // benchmark.
    ~Kvsim()
    {
        if (m_ok) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }

private:
    pid_t m_pid = 0;
    bool m_ok = false;
};

// A null promise counts as failure. Otherwise the promise is released after the wait, and the
// result is true only for Complete.
bool settle(kv::IPromisePtr promise)
{
    if (!promise)
        return false;
    const bool ok = promise->wait() == kv::IPromise::Complete;
    promise->release();
    return ok;
}

// The high-water mark since the last resetPeakRss (VmHWM), so that what an
// earlier benchmark of this process touched does not count.
long peakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void resetPeakRss()
{
    // On Linux, writing 5 to clear_refs resets the peak RSS that VmHWM reports.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Each call spawns its own kvsim on its own loopback address. It polls the gateway for up to 10
// seconds until the camera answers, sets a 1x1-binned subframe, then times whole
// exposure-and-download cycles.
void streamDownload(benchmark::State& state, const char* address, std::vector<std::string> faults)
{
    Kvsim sim(address, faults);
    kv::IGateway* gateway = getGateway();
    kv::ICamera* camera = nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polling stops early if the spawn failed, since no camera can then appear.
    while (!camera && sim.ok() && Clock::now() < deadline) {
        gateway->queryNetCamera(address, 6363);
        camera = gateway->getNetCamera(address, 6363);
    }
    if (!camera || !camera->initialize()) {
        state.SkipWithError("kvsim did not answer");
        deleteGateway(gateway);
        return;
    }
    kv::ISensor* sensor = camera->getSensor(0);
    kv::TSubframe whole;
    whole.binX = whole.binY = 1;
    // Binning is 1x1; the other subframe fields keep TSubframe's defaults.
    settle(sensor->setSubframe(whole));
    // The peak is reset after connecting, so rssBefore is only what the session holds before any
    // download.
    resetPeakRss();
    const long rssBefore = peakRssMb();
    // One exposure and its download; the seconds from startDownload to the image, or < 0.
    auto exposeAndDownload = [&] {
        kv::TExposureOptions options;
        options.duration = 0.001f;
        settle(sensor->startExposure(options));
        // Status is polled every 2 ms until the sensor is ReadyToDownload. The loop also stops if
        // a status query fails.
        while (settle(camera->queryStatus()) && camera->getStatus().mainSensorState != kv::ISensor::ReadyToDownload)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        const bool ok = settle(sensor->startDownload());
        return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    // The first download also allocates and faults in the frames a session keeps: timed apart.
    const double first = exposeAndDownload();
    uint64_t rerequested = 0, rounds = 0;
    double total = 0.0;
    for (auto _ : state) {
        const double seconds = exposeAndDownload();
        // A failed first download also ends the run, because its figure would be meaningless.
        const bool ok = seconds >= 0 && first >= 0;
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        kv::TDownloadStatistics statistics;
        // Request rounds and re-requested packets are read after each download and summed, then
        // reported per iteration.
        kv::getDownloadStatistics(sensor, statistics);
        rerequested += statistics.packetsRerequested;
        rounds += statistics.requestRounds;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    // At least 1, so the averages below never divide by zero.
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c_frameBytes));
    // kIsIterationInvariantRate multiplies by iterations and divides by the summed manual time,
    // which gives bytes per second of download.
    state.counters["GB/s"] = benchmark::Counter(double(c_frameBytes), benchmark::Counter::kIsIterationInvariantRate);
    if (g_plainGBps > 0)
        state.counters["vs_plain"] =
            benchmark::Counter(double(c_frameBytes) / 1e9 / g_plainGBps, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rerequested"] = double(rerequested) / n;
    // The lossless run stores its mean time, and the lossy runs report their mean as a multiple of
    // it. This depends on BM_StreamDownloadFromKvsim running before them.
    if (faults.empty())
        g_losslessSeconds = total / n;
    else if (g_losslessSeconds > 0)
        state.counters["vs_lossless"] = total / n / g_losslessSeconds;
    state.counters["rounds"] = double(rounds) / n;
    // This is the peak since resetPeakRss, so it covers the first download and the timed ones.
    state.counters["peakRSS_MB"] = double(peakRssMb());
    state.counters["RSS_before_MB"] = double(rssBefore);
    state.counters["first_ms"] = first * 1e3;
    state.counters["frame_MB"] = double(c_frameBytes) / 1e6;
    deleteGateway(gateway);
}

void BM_StreamDownloadFromKvsim(benchmark::State& state)
{
    streamDownload(state, "127.0.0.2", {});
}

void BM_StreamDownloadOnePercentLost(benchmark::State& state)
{
    // 1 % of image datagrams are dropped on their first sending only. The download must re-request
    // them.
    streamDownload(state, "127.0.0.3", {"--drop-images", "0.01", "--image-drop-mode", "first"});
}

void BM_StreamDownloadThirtyPercentLost(benchmark::State& state)
{
    streamDownload(state, "127.0.0.4", {"--drop-images", "0.3", "--image-drop-mode", "first"});
}

// ---- Host-side assembly alone ------------------------------------------------------

struct NoSensor : kv::IDownloadSensor {
    uint32_t getSensorId() override { return 0; }
    void setImage(kv::ImagePtr) override {}
    void queueImgForWrite(kv::ImagePtr) override {}
    uint32_t getStreamLineOffset() override { return c_lineOffset; }
    void setDownloadStatistics(const kv::DownloadStatistics&) override {}
};

// Stub camera link. It has no endpoint or status, and any fail call throws, so a placement error
// ends the benchmark.
struct NoCamera : kv::ICameraLink {
    std::shared_ptr<kv::Endpoint> getEndpoint() override { return nullptr; }
    kv::ICamera::Info getInfo() override { return {}; }
    kv::ICamera::Status getStatus() override { return {}; }
    bool getCapability(kv::ICamera::Capability) override { return false; }
    kv::IPromisePtr queryCapability(kv::ICamera::Capability) override { return nullptr; }
    kv::IPromisePtr queryStatus() override { return nullptr; }
    void log(logging::ELogSeverity, const std::string&, logging::EIndentLevel) override {}
    [[noreturn]] void fail(const std::string& text) override { throw std::runtime_error(text); }
};

void BM_StreamAssemblyInMemory(benchmark::State& state)
{
    NoSensor sensor;
    NoCamera camera;
    kv::UDPComm comm;
    // The processor is set to the same layout as a real download: 3 packets per line, 9632 x 6388
    // pixels, 19,164 packets and a 3216-pixel line offset.
    kv::ImageProcessorStream processor(sensor, camera, comm);
    processor.setPacketsPerLine(c_perLine);
    processor.initializeBuffer(c_width, c_height);
    processor.setExpectedPacketCount(c_packets);
    processor.setLineOffset(c_lineOffset);
    // Every datagram of a frame, as it arrives.
    std::vector<uint8_t> datagrams(size_t(c_packets) * c_datagram, 0x33);
    // Each datagram gets header bytes 0 and 1, a 4-byte body length of 6438 at offset 6, and its
    // id at offset 10. The rest is filler.
    for (uint32_t id = 0; id < c_packets; ++id) {
        uint8_t* d = datagrams.data() + size_t(id) * c_datagram;
        d[0] = 0xA5;
        d[1] = 44;
        const uint32_t body = uint32_t(c_datagram - 10);
        std::memcpy(d + 6, &body, 4);
        std::memcpy(d + 10, &id, 4);
    }
    std::vector<uint8_t> target(c_frameBytes);
    double memcpySeconds = 0;
    for (auto _ : state) {
        // Called before each timed pass and outside the timing.
        processor.reset();
        const auto start = Clock::now();
        for (uint32_t id = 0; id < c_packets; ++id)
            processor.placeDatagram(datagrams.data() + size_t(id) * c_datagram, c_datagram);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The memcpy pass copies the same payloads into a contiguous buffer as a baseline, and its
        // time is kept apart from the reported time.
        const auto copyStart = Clock::now();
        for (uint32_t id = 0; id < c_packets; ++id)
            std::memcpy(target.data() + std::min(size_t(id) * (c_datagram - 16), c_frameBytes - (c_datagram - 16)),
                        datagrams.data() + size_t(id) * c_datagram + 16, c_datagram - 16);
        benchmark::DoNotOptimize(target.data());
        memcpySeconds += std::chrono::duration<double>(Clock::now() - copyStart).count();
        state.SetIterationTime(seconds);
    }
    const double bytes = double(c_packets) * (c_datagram - 16);
    state.counters["GB/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
    // Payload bytes over all iterations, divided by the summed memcpy time, in GB/s.
    state.counters["memcpy_GB/s"] = bytes * double(state.iterations()) / memcpySeconds / 1e9;
}

} // namespace

// Registration order is run order. The plain pair and the lossless download must run first to fill
// g_plainGBps and g_losslessSeconds.
BENCHMARK(BM_PlainLoopbackPair)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamDownloadFromKvsim)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamDownloadOnePercentLost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamDownloadThirtyPercentLost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamAssemblyInMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
