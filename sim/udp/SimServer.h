#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "firmware/VirtualCamera.h"

struct sockaddr_in;

namespace kvsim {

// One exchange as the server saw it, for logging.
struct Exchange {
    std::string source;              // "ip:port" of the sender
    kv::IOBufferPtr request;         // the datagram received
    Reply reply;                     // what was (or, when delayed, will be) sent back
    bool broadcast = false;          // heard on the broadcast address
};

// The UDP front end of one virtual camera. The camera answers from its own
// address (127.0.0.2, 127.0.0.3, ... on loopback) and port 6363, and also
// hears the discovery broadcast on the network's broadcast address, through a
// second socket bound with address reuse so that several cameras hear it.
// Answers go back to the sender from the camera's own address, so a camera
// never answers from the host's address (which discovery ignores).
//
// Image datagrams wait in the camera's send queue and leave in batches, at the
// link rate when one is set, while requests are still heard and answered. A
// request for packets already waiting in the queue does not queue them again,
// and the packets of a new frame replace whatever is left of an older one.
class SimServer {
public:
    static constexpr uint16_t c_defaultPort = 6363;

    explicit SimServer(VirtualCameraPtr camera, std::string address = "127.0.0.2", uint16_t port = c_defaultPort);
    ~SimServer(); // stops

    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds and starts answering; std::runtime_error when a socket cannot be
    // bound, for 127.0.0.1 (the host's address, whose answers discovery
    // ignores), and for 0.0.0.0, broadcast and multicast addresses.
    void start();
    // Stops answering and joins the server thread; answers not yet sent are dropped.
    void stop();
    bool isRunning() const { return m_running; }

    const VirtualCameraPtr& camera() const { return m_camera; }
    // The address it answers from. A SetNetworkConfig broadcast that names
    // this camera moves it to the address it assigns, as a camera would, when
    // start() would take that address and this host has it.
    std::string address() const;
    // The port bound (the one given, or the one the system chose for 0).
    uint16_t port() const { return m_port; }

    // Where discovery broadcasts are heard; empty for nowhere. Defaults to
    // 127.255.255.255 for a loopback address, else none. Set before start().
    void setBroadcastAddress(const std::string& address);
    const std::string& broadcastAddress() const { return m_broadcastAddress; }

    // Called on the server thread after each datagram received. Set before start().
    using Observer = std::function<void(const Exchange&)>;
    void setObserver(Observer observer);

    // Bytes per second the image datagrams leave at; 0: as fast as the host
    // takes them. The camera's images.linkRate until set.
    void setLinkRate(double bytesPerSecond) { m_linkRate.store(bytesPerSecond); }
    double linkRate() const { return m_linkRate.load(); }

    uint64_t receivedCount() const { return m_received; }
    // Datagrams sent, image datagrams included.
    uint64_t sentCount() const { return m_sent; }
    uint64_t imageDatagramsSent() const { return m_imagesSent; }
    // Image datagrams not queued because the same packet was already waiting.
    uint64_t imageDatagramsAlreadyQueued() const { return m_alreadyQueued; }

private:
    struct Pending;
    struct QueuedBurst;

    void run();
    void receiveFrom(int socket, bool broadcast);
    void sendDue(std::chrono::steady_clock::time_point now);
    // While the camera reboots or its link pauses, what it was still to send
    // is lost; after a reboot, what it was sending before is gone too.
    void dropWhileUnreachable();
    // Puts a burst's datagrams in the send queue, but for packets already waiting.
    void queueImages(const ImageBurstPtr& burst, const struct sockaddr_in& requester);
    // Sends what the link allows now, in batches of one system call each,
    // straight from the frames' memory; the time the next batch is due, or
    // max() when the queue is empty.
    std::chrono::steady_clock::time_point sendImages(std::chrono::steady_clock::time_point now);
    // Sends up to `limit` datagrams of the queue's first burst in one system
    // call, adding their bytes to `bytes`; how many left the queue (0 when the
    // host took none).
    size_t sendBatch(size_t limit, size_t& bytes);
    void forget(const QueuedBurst& queued, size_t index);
    void closeSockets();
    // Rebinds the camera's socket to the address a network configuration gave it.
    void adoptAssignedAddress();

    const VirtualCameraPtr m_camera;
    std::string m_address; // written by the server thread, read by any
    mutable std::mutex m_addressMutex;
    uint16_t m_port;
    std::string m_broadcastAddress;
    Observer m_observer;

    int m_socket = -1;          // the camera's own address: receives and sends
    int m_broadcastSocket = -1; // the broadcast address: receives only
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_imagesSent{0};
    std::atomic<uint64_t> m_alreadyQueued{0};
    std::atomic<double> m_linkRate{0.0};
    std::vector<Pending> m_pending; // delayed answers, server thread only
    uint32_t m_boots = 0;           // the camera's reboots seen, server thread only

    // The send queue, server thread only: bursts in order, and how many copies
    // of each (frame, packet) wait in it.
    std::deque<QueuedBurst> m_images;
    std::unordered_map<uint64_t, uint32_t> m_queuedPackets;
    // When the link can take the next batch; when the host first refused one.
    std::chrono::steady_clock::time_point m_linkFree{};
    std::chrono::steady_clock::time_point m_stalledSince{};
    bool m_stalled = false;
};

} // namespace kvsim
