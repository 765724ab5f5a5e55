// Live video through the public interface (kvapi_stream.h) from kvsim as its
// own process: frames per second reaching the application for IMX455 windows
// of 640 x 480, 1024 x 1024 and 2048 x 2048 at 16 bits, kvsim's frame rate
// not capped (its readout made fast enough not to bound the run), beside the
// rate a plain loopback sender and receiver reach moving the same datagrams
// per frame in the same run (sendmmsg / recvmmsg, each copied to its place).
// Then the same windows with kvsim capped at 80 % of the rate the library
// reached: frames the camera dropped over the run, and the CPU time per frame
// of this process.
//
//   scripts/own-network.sh build/bench/bench_video [seconds per run] [seconds at the cap] [WIDTHxHEIGHT]

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_stream.h>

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so kvsim inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The pixel size of the subframe asked of the sensor. The plain pair moves the same shape: height
// datagrams of width × 2 pixel bytes each.
struct Window {
    uint32_t width;
    uint32_t height;
};

// What kvsim streams per line of a window narrower than the line offset: the
// 16-byte header and the line's pixels (the line's other packets are not asked for).
constexpr size_t c_header = 16;

// User plus system CPU time of the whole process, all threads. The seconds and microseconds are
// added separately: 1 s 700000 µs user and 0 s 500000 µs system give 2.2 s.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames per second of a plain pair moving `height` datagrams of one line each per frame.
double plainPair(const Window& w, double seconds)
{
    // One line per datagram: a 16-byte header plus 2 bytes per pixel, so a width of 640 gives 1296
    // bytes.
    const size_t datagram = c_header + size_t(w.width) * 2;
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The buffer is 64 MiB. SO_RCVBUFFORCE can pass the system cap when the process is privileged;
    // the SO_RCVBUF call after it still applies when it is not.
    const int size = 64 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The socket binds to loopback with port 0, and getsockname writes the chosen port back into
    // at, which the sender uses as its destination.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&at), &length);
    // A 200 ms time-out: a recvmmsg that finds no datagram within it returns, which ends the
    // current frame's receive loop.
    timeval timeout{0, 200000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Frame after frame, each sent when the receiver has taken the one before (as a stream asks for each frame).
    const int ask = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int askRx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // askRx takes the same loopback address with a fresh port; ask sends it one go or stop byte
    // per frame.
    sockaddr_in askAt = at;
    askAt.sin_port = 0;
    ::bind(askRx, reinterpret_cast<sockaddr*>(&askAt), sizeof askAt);
    length = sizeof askAt;
    ::getsockname(askRx, reinterpret_cast<sockaddr*>(&askAt), &length);
    ::setsockopt(askRx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The whole window at 2 bytes per pixel, with each line written at its id.
    std::vector<uint8_t> frame(size_t(w.width) * w.height * 2);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::thread sender([&] {
        const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
        // 256 datagram slots reused for every group; all bytes are 0x5A except the id bytes.
        std::vector<uint8_t> source(datagram * 256, 0x5A);
        std::array<mmsghdr, 256> messages{};
        std::array<iovec, 256> vectors{};
        char go = 0;
        while (::recv(askRx, &go, 1, 0) == 1 && go == 1) {
            // Lines go out in groups of up to 256: a height of 480 sends 256, then 224.
            for (uint32_t first = 0; first < w.height; first += 256) {
                const uint32_t n = std::min<uint32_t>(256, w.height - first);
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* d = source.data() + i * datagram;
                    const uint32_t id = first + i;
                    // The line index sits at byte 10 of each datagram, and the receiver reads it
                    // from the same place.
                    std::memcpy(d + 10, &id, 4);
                    vectors[i] = {d, datagram};
                    messages[i].msg_hdr = {};
                    messages[i].msg_hdr.msg_name = &at;
                    messages[i].msg_hdr.msg_namelen = sizeof at;
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                uint32_t sent = 0;
                // sendmmsg may send fewer than asked, so the rest is sent again until all n are
                // out.
                while (sent < n) {
                    const int r = ::sendmmsg(tx, messages.data() + sent, n - sent, 0);
                    if (r > 0)
                        sent += uint32_t(r);
                }
            }
        }
        ::close(tx);
    });
    // Each recvmmsg takes up to 64 datagrams.
    constexpr size_t c_batch = 64;
    std::vector<uint8_t> batch(c_batch * datagram);
    std::array<mmsghdr, c_batch> messages{};
    std::array<iovec, c_batch> vectors{};
    uint64_t frames = 0;
    const auto start = Clock::now();
    auto last = start;
    while (Clock::now() < end) {
        const char go = 1;
        ::sendto(ask, &go, 1, 0, reinterpret_cast<sockaddr*>(&askAt), sizeof askAt);
        uint32_t got = 0;
        while (got < w.height) {
            // Headers and vectors are rebuilt before every call, since recvmmsg writes back into
            // them.
            for (size_t i = 0; i < c_batch; ++i) {
                vectors[i] = {batch.data() + i * datagram, datagram};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_WAITFORONE blocks only for the first datagram and then takes what is already
            // queued. A time-out returns n <= 0 and ends the frame.
            const int n = ::recvmmsg(rx, messages.data(), c_batch, MSG_WAITFORONE, nullptr);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i) {
                const uint8_t* d = batch.data() + size_t(i) * datagram;
                uint32_t id = 0;
                std::memcpy(&id, d + 10, 4);
                // An id at or beyond the height is skipped, so no write falls outside frame.
                if (id < w.height)
                    std::memcpy(frame.data() + size_t(id) * w.width * 2, d + c_header, messages[i].msg_len - c_header);
            }
            got += uint32_t(n);
        }
        if (got < w.height)
            continue; // a lost datagram: the frame does not count
        ++frames;
        // The rate is complete frames over start-to-last, so an unfinished final frame adds no
        // time: 1500 frames with the last at 2.5 s give 600 fps.
        last = Clock::now();
    }
    // A zero byte fails the sender's go == 1 test and ends its loop.
    const char stop = 0;
    ::sendto(ask, &stop, 1, 0, reinterpret_cast<sockaddr*>(&askAt), sizeof askAt);
    sender.join();
    ::close(rx);
    ::close(ask);
    ::close(askRx);
    // The 1e-9 floor keeps the division defined when no frame completed; frames is then 0 and so
    // is the rate.
    return double(frames) / std::max(1e-9, std::chrono::duration<double>(last - start).count());
}

// Runs kvsim as a child process for the object's lifetime, with its standard output sent to
// /dev/null. The destructor sends SIGTERM and reaps the child only when the spawn succeeded.
class Kvsim {
public:
    Kvsim(const std::string& address, const std::string& config, double frameRateLimit)
    {
        std::vector<std::string> args = {KVSIM_EXECUTABLE, "--address", address, "--config", config, "--quiet",
                                         "--no-stdin"};
        if (frameRateLimit > 0) {
            args.push_back("--frame-rate-limit");
            args.push_back(std::to_string(frameRateLimit));
        }
        std::vector<char*> argv;
        // &a[0] gives writable pointers into args, which stays alive through the posix_spawn call.
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn takes argv[0] as a path and does no PATH search. m_ok is false when the
        // spawn fails, and streamFrom then skips its discovery loop.
        m_ok = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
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

// Waits for the promise and releases it, returning true only on Complete; a null promise gives
// false.
bool settle(kv::IPromisePtr promise)
{
    if (!promise)
        return false;
    const bool ok = promise->wait() == kv::IPromise::Complete;
    promise->release();
    return ok;
}

// stats holds differences over the measured window only. ok stays false when the camera was not
// found or did not initialise.
struct Run {
    kv::TStreamStatistics stats;
    double cpuPerFrameMs = 0;
    bool ok = false;
};

// Starts kvsim at address and looks for its camera for up to 10 s. It then sets the window,
// streams for the given seconds and returns the counts taken over that time alone.
Run streamFrom(const std::string& address, const std::string& config, const Window& w, double seconds, double limit)
{
    Run run;
    Kvsim sim(address, config, limit);
    kv::IGateway* gateway = getGateway();
    kv::ICamera* camera = nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!camera && sim.ok() && Clock::now() < deadline) {
        gateway->queryNetCamera(address.c_str(), 6363);
        camera = gateway->getNetCamera(address.c_str(), 6363);
    }
    // On failure, ok stays false; for the uncapped run, main then returns 1. kvsim is stopped when
    // sim leaves scope.
    if (!camera || !camera->initialize()) {
        std::fprintf(stderr, "kvsim did not answer\n");
        deleteGateway(gateway);
        return run;
    }
    kv::ISensor* sensor = camera->getSensor(0);
    kv::TSubframe window;
    // The window starts at (1000, 1000). With the 9632 × 6388 sensor of the config, the 2048
    // window ends at 3048, inside it.
    window.left = 1000;
    window.top = 1000;
    window.width = int(w.width);
    window.height = int(w.height);
    window.binX = window.binY = 1;
    settle(sensor->setSubframe(window));
    kv::TStreamOptions options;
    options.exposure = 0.00002f;
    kv::IVideoStream* stream = kv::startVideoStream(sensor, options);
    // The first frames size the buffers: the run is counted from the tenth.
    kv::TStreamFrame frame;
    // The results of these warm-up frames are ignored.
    for (int i = 0; i < 10; ++i)
        stream->nextFrame(frame, 2000);
    // A snapshot taken before the run; the counters below are after minus before.
    const kv::TStreamStatistics before = stream->getStatistics();
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // A failed frame is logged and the loop goes on until end.
    while (Clock::now() < end)
        if (stream->nextFrame(frame, 2000) == kv::IVideoStream::Failed)
            std::fprintf(stderr, "frame failed: %s\n", stream->getLastError());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    const kv::TStreamStatistics after = stream->getStatistics();
    stream->release();
    deleteGateway(gateway);
    // Fields not recomputed below keep the values in after.
    run.stats = after;
    run.stats.framesReceived = after.framesReceived - before.framesReceived;
    run.stats.framesDropped = after.framesDropped - before.framesDropped;
    run.stats.framesFailed = after.framesFailed - before.framesFailed;
    run.stats.bytes = after.bytes - before.bytes;
    run.stats.waitingMicroseconds = after.waitingMicroseconds - before.waitingMicroseconds;
    run.stats.downloadMicroseconds = after.downloadMicroseconds - before.downloadMicroseconds;
    run.stats.seconds = elapsed;
    // Frames per second come from received frames over elapsed wall time.
    run.stats.framesPerSecond = double(run.stats.framesReceived) / elapsed;
    run.stats.megabytesPerSecond = double(run.stats.bytes) / 1e6 / elapsed;
    // CPU ms per frame: 0.6 s of CPU over 1200 frames gives 0.5 ms, and 0 frames give 0.
    run.cpuPerFrameMs = run.stats.framesReceived ? cpu * 1e3 / double(run.stats.framesReceived) : 0;
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Seconds per run default to 3, and seconds at the cap default to the same. An optional
    // WIDTHxHEIGHT such as 1024x1024 limits the run to that window.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double cappedSeconds = argc > 2 ? std::atof(argv[2]) : seconds;
    const std::string only = argc > 3 ? argv[3] : "";
    // The readout no bound: a row in a nanosecond.
    const std::string config = "/tmp/bench_video_" + std::to_string(::getpid()) + ".yml";
    // The temporary ofstream closes at the end of the statement, so the file is complete before
    // any kvsim reads it.
    std::ofstream(config) << "preset: BrisaBC455\nsensors:\n  - preset: IMX455\n    pixels: [9632, 6388]\n"
                             "    maxBin: [4, 4]\n    pixelRate: 1e10\n";
    const Window windows[] = {{640, 480}, {1024, 1024}, {2048, 2048}};
    std::printf("%-11s %10s %10s %7s %9s %9s %8s %10s %10s\n", "window", "plain fps", "kvapi fps", "ratio", "MB/s",
                "wait ms/f", "dl ms/f", "capped fps", "dropped");
    bool met = true;
    int address = 2;
    for (const Window& w : windows) {
        if (!only.empty() && only != std::to_string(w.width) + "x" + std::to_string(w.height))
            continue;
        const double plain = plainPair(w, seconds);
        const Run free = streamFrom("127.0.0." + std::to_string(address++), config, w, seconds, 0);
        if (!free.ok)
            return 1;
        // The cap is 80 % of the uncapped rate: 600 fps gives 480.
        const double cap = 0.8 * free.stats.framesPerSecond;
        const Run capped = streamFrom("127.0.0." + std::to_string(address++), config, w, cappedSeconds, cap);
        const double ratio = free.stats.framesPerSecond / plain;
        // The floor of 1 keeps the per-frame wait and download figures defined when no frame
        // arrived.
        const double n = double(std::max<uint64_t>(free.stats.framesReceived, 1));
        std::printf("%4ux%-6u %10.0f %10.0f %7.2f %9.0f %9.3f %8.3f %10.0f %10llu   cpu %.3f ms/frame at the cap\n",
                    w.width, w.height, plain, free.stats.framesPerSecond, ratio, free.stats.megabytesPerSecond,
                    double(free.stats.waitingMicroseconds) / 1e3 / n, double(free.stats.downloadMicroseconds) / 1e3 / n,
                    capped.stats.framesPerSecond, static_cast<unsigned long long>(capped.stats.framesDropped),
                    capped.cpuPerFrameMs);
        // Windows skipped by the filter leave met unchanged; the exit code is 0 whether or not the
        // goal is met.
        met = met && ratio >= 0.8 && capped.stats.framesDropped == 0 &&
              (w.width != 640 || free.stats.framesPerSecond >= 500);
    }
    std::remove(config.c_str());
    std::printf("goal (>= 0.8 of the plain pair, >= 500 fps at 640 x 480, none dropped at the cap): %s\n",
                met ? "met" : "not met");
    return 0;
}
