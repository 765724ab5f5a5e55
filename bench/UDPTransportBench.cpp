// UDP transport figures, over loopback only:
//  - the round trip of one GetCameraStatus exchange to a virtual camera
//    (median and 99th percentile, microseconds);
//  - the receive thread's ingest of 8 KB datagrams (datagrams/s, GB/s, and the
//    fraction lost) beside a plain recv loop on a socket with the same options.

#include "firmware/VirtualCamera.h"
#include "protocol/frame/Message.h"
#include "transport/IOHandler.h"
#include "protocol/frame/NetEndpoint.h"
#include "transport/Promise.h"
#include "transport/UDPComm.h"
#include "transport/UDPController.h"
#include "transport/UDPSocket.h"
#include "udp/SimServer.h"

#include "RoundTrips.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kv;
using clock_type = std::chrono::steady_clock;

namespace {

// Forwards whatever message is at the top of its queue to the attached UDPComm and returns true
// for every received message without looking at it, so the round-trip bench only needs
// queueMessage and the request's promise.
class Sender : public IOHandler {
public:
    void sendMessage() override
    {
        // The top is null when nothing is queued, and then nothing is sent.
        if (const MessageContextPtr top = topMessage()) {
            comm->sendMessage(top);
        }
    }
    bool receiveMessage(const Message&, EndpointPtr, MessageContextPtr) override { return true; }
    // This is set after UDPComm is built, because UDPComm takes the handler in its constructor.
    // sendMessage dereferences it, so it must be set before any message is queued.
    UDPComm* comm = nullptr; // not owned
};

uint32_t loopback()
{
    in_addr address{};
    inet_pton(AF_INET, "127.0.0.1", &address);
    return address.s_addr;
}

// Each iteration builds one GetCameraStatus request, queues it and blocks on its promise. It
// records the microseconds from making the message to releasing the promise, and an outcome other
// than Complete counts as a failure while still adding a sample.
void BM_GetCameraStatusRoundTrip(benchmark::State& state)
{
    kvsim::SimServer server(kvsim::VirtualCamera::fromPreset("BrisaBC455"), "127.0.7.2");
    server.start();
    Sender handler;
    UDPComm comm(&handler);
    handler.comm = &comm;
    // The endpoint targets the simulated server's address, so requests go to the virtual camera
    // started above.
    auto endpoint = std::make_shared<NetEndpoint>("127.0.7.2", 6363, 0);
    endpoint->setNICIP("127.0.0.1");
    comm.openDevice(endpoint);

    std::vector<double> micros;
    size_t failures = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        MessageContextPtr context = handler.makeMessage(GetCameraStatus, V1None, endpoint, Medium, "bench");
        context->getRequest()->updateEndpoint(endpoint, -1);
        handler.queueMessage(context);
        if (context->getPromise()->wait() != IPromise::Complete) {
            ++failures;
        }
        // The promise is released whatever its outcome, so each iteration gives back its promise
        // before the next one is made.
        context->getPromise()->release();
        // The clock stops after release, so the release cost is part of every sample.
        micros.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    reportRoundTrips(state, micros, failures);
    comm.closeDevice(endpoint);
}
BENCHMARK(BM_GetCameraStatusRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Size of every datagram blast sends, and the bytes-per-datagram factor in report's GB/s figure.
constexpr size_t c_datagram = 8192;

// Sends `count` datagrams of 8 KB as fast as loopback takes them.
void blast(uint16_t port, size_t count)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = loopback();
    std::vector<uint8_t> payload(c_datagram, 0x5A);
    for (size_t i = 0; i < count; ++i) {
        // The first byte carries the low 8 bits of the index: i = 300 writes 44.
        payload[0] = static_cast<uint8_t>(i);
        ::sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(sock);
}

// Datagrams/s is received over seconds, and GB/s multiplies that by 8192 bytes: 200000 datagrams
// in 0.5 s give 400000/s and 3.2768 GB/s. The lost fraction is (sent - received) / sent, or 0 when
// nothing was sent.
void report(benchmark::State& state, size_t sent, size_t received, double seconds)
{
    state.counters["datagrams_per_s"] = received / seconds;
    state.counters["GB_per_s"] = received * double(c_datagram) / seconds / 1e9;
    state.counters["lost_fraction"] = sent ? double(sent - received) / double(sent) : 0.0;
}

// Each iteration opens a fresh UDPSocket on a system-chosen port (0) and blasts count datagrams at
// it from this thread while a consumer thread drains it. It times from the start of sending to the
// last moment the received count was seen to grow.
void BM_ReceiveThreadIngest(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    size_t totalReceived = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        UDPSocket socket;
        socket.open(0, loopback(), UDPSocket::c_defaultSlots);
        // This stays true until the main thread has finished waiting, so the consumer does not
        // quit on a momentarily empty queue.
        std::atomic<bool> sending{true};
        // The consumer keeps up as the image processor would: peek, pop.
        std::thread consumer([&] {
            // The consumer exits only when sending is over and the queue is empty, so nothing is
            // left unread when the socket closes.
            while (sending.load() || !socket.empty()) {
                // read waits up to 10 ms and returns null when nothing came; pop only follows a
                // non-null read.
                if (socket.read(std::chrono::milliseconds(10)) != nullptr) {
                    socket.pop();
                }
            }
        });
        const auto start = clock_type::now();
        blast(socket.getBoundPort(), count);
        // Done when everything arrived or nothing more arrives for 100 ms.
        uint64_t seen = 0;
        auto lastProgress = clock_type::now();
        // Dropped packets count toward completion, so the wait ends at once when every datagram is
        // accounted for, received or dropped.
        while (socket.getReceivedPackets() + socket.getDroppedPackets() < count &&
               clock_type::now() - lastProgress < std::chrono::milliseconds(100)) {
            // Only growth in the received count resets the 100 ms silence clock.
            if (socket.getReceivedPackets() != seen) {
                seen = socket.getReceivedPackets();
                lastProgress = clock_type::now();
            }
            std::this_thread::yield();
        }
        // Time runs to lastProgress, not to now, so the closing 100 ms of silence is left out. If
        // the last datagram is seen at 0.4 s and the loop ends at 0.5 s, seconds is 0.4.
        const double seconds = std::chrono::duration<double>(lastProgress - start).count();
        sending.store(false);
        // Joined before socket.close(), since the consumer still reads the socket.
        consumer.join();
        state.SetIterationTime(seconds);
        totalReceived += socket.getReceivedPackets();
        totalSeconds += seconds;
        socket.close();
    }
    // Sent is count times iterations: 200000 × 3 = 600000.
    report(state, count * state.iterations(), totalReceived, totalSeconds);
}
BENCHMARK(BM_ReceiveThreadIngest)->Arg(200000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// This is the baseline: a socket with the same options, opened through UDPController, and a bare
// thread calling recv, counting datagrams and stamping the time of the latest.
void BM_PlainRecvLoop(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    size_t totalReceived = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        // Same options as a transport socket: port reuse, 500 ms time-out, large buffer.
        const int sock = UDPController::get().open(0, loopback(), false, UDPSocket::c_rxTimeoutMs,
                                                    UDPSocket::c_rxBufferBytes);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
        std::atomic<size_t> received{0};
        std::atomic<bool> stop{false};
        // The time, relative to start, of the latest datagram received. It is written by the
        // receiver and read after the join.
        std::atomic<int64_t> lastNs{0};
        const auto start = clock_type::now();
        std::thread receiver([&] {
            std::vector<uint8_t> buffer(UDPController::c_packetSize);
            while (!stop.load()) {
                // recv blocks until a datagram arrives, the time-out ends or the socket is shut
                // down; only positive returns count.
                if (::recv(sock, buffer.data(), buffer.size(), 0) > 0) {
                    received.fetch_add(1);
                    lastNs.store((clock_type::now() - start).count());
                }
            }
        });
        blast(ntohs(local.sin_port), count);
        size_t seen = 0;
        auto lastProgress = clock_type::now();
        // No drop counter exists here, so the wait ends at count received or 100 ms without
        // growth.
        while (received.load() < count && clock_type::now() - lastProgress < std::chrono::milliseconds(100)) {
            if (received.load() != seen) {
                seen = received.load();
                lastProgress = clock_type::now();
            }
            std::this_thread::yield();
        }
        // stop is set before the shutdown, so a recv woken by the shutdown finds stop true and the
        // thread leaves instead of looping again.
        stop.store(true);
        ::shutdown(sock, SHUT_RD);
        receiver.join();
        // Seconds run from start to the last datagram, so the wait loop's 100 ms of silence is
        // excluded.
        const double seconds = std::chrono::duration<double>(std::chrono::nanoseconds(lastNs.load())).count();
        state.SetIterationTime(seconds);
        totalReceived += received.load();
        totalSeconds += seconds;
        UDPController::get().close(sock);
    }
    report(state, count * state.iterations(), totalReceived, totalSeconds);
}
BENCHMARK(BM_PlainRecvLoop)->Arg(200000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
