/*
 * A thread started by the constructor polls a loopback socket and answers each datagram by its
 * type byte: a start request gets the plan's record and then the frame's packets, a packet request
 * gets the named packets again, and a range request gets whole lines as stream datagrams. The plan
 * and the log of requests are shared with the test thread under one mutex. Each handler copies the
 * plan under the lock and sends from the copy, so setPlan applies from the next request on. With
 * hold set, the start handler blocks after the record until release() or destruction.
 */
#pragma once

// A camera's side of an image download played over a real loopback socket:
// it answers StartDownload with a metadata record, sends the frame's packets
// as PacketRequest answers, and sends the packets a PacketRequest names again.
// What it leaves out, and what else it sends, is the test's plan.

#include "integration/UdpClient.h"
#include "unit/download/PacketFrames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace downloadtest {

using packettest::Bytes;

struct FramePlan {
    std::vector<uint16_t> frame;
    // Pixels in every packet but the last, which takes the remainder.
    size_t pixelsPerPacket = 0;
    // Bytes of packet id written into each packet body; requests are parsed with 2-byte ids
    // whatever this is.
    size_t idWidth = 2;
    // Body of the answer to StartDownload, sent before any packet.
    Bytes record;
    // Written into every response frame the peer builds, noise excepted.
    uint8_t sensorId = 0;
    // Left out of the first burst, and left out always.
    std::set<uint32_t> dropFirst;
    std::set<uint32_t> dropAlways;
    // Sent again right after themselves in the first burst.
    std::set<uint32_t> duplicates;
    // Datagrams that are no packet of the frame, sent before the first packet.
    std::vector<Bytes> noise;
    // The burst waits until release().
    bool hold = false;
    // Streamed frames: packets per line (one line of `frame` per packet here).
    uint32_t streamLines = 0;

    // Rounds up: 4000 pixels at 300 a packet gives (4000 + 299) / 300 = 14 packets, the last
    // holding 100.
    uint32_t packetCount() const
    {
        return static_cast<uint32_t>((frame.size() + pixelsPerPacket - 1) / pixelsPerPacket);
    }
};

class DownloadPeer {
public:
    // m_thread is declared last, so the socket, plan, mutex and flags all exist before run()
    // starts on it.
    DownloadPeer(const std::string& address, FramePlan plan) : m_socket(address, 6363), m_plan(std::move(plan))
    {
        m_thread = std::thread([this] { run(); });
    }
    // Setting m_stop and then releasing wakes a start handler blocked on hold; the loop sees
    // m_stop within one 20 ms receive timeout, so join returns.
    ~DownloadPeer()
    {
        m_stop.store(true);
        release();
        m_thread.join();
    }
    DownloadPeer(const DownloadPeer&) = delete;
    DownloadPeer& operator=(const DownloadPeer&) = delete;

    // Clears hold in the stored plan, not just for the waiting handler, so later StartDownloads
    // are not held either.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plan.hold = false;
        m_released.notify_all();
    }
    void setPlan(const FramePlan& plan)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plan = plan;
    }
    // The ids each PacketRequest asked for, in order.
    std::vector<std::vector<uint32_t>> packetRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Counts every start request received, whether or not its burst was held.
    unsigned startDownloads() const { return m_startDownloads.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            const auto datagram = m_socket.receive(std::chrono::milliseconds(20));
            if (!datagram)
                continue;
            const kv::IOBufferPtr& bytes = datagram->bytes;
            // Datagrams shorter than the 9-byte header, or whose first or third byte differs from
            // what a request carries, are dropped without an answer.
            if (bytes->length < 9 || static_cast<uint8_t>(bytes->data[0]) != 0xA5 || bytes->data[2] != 0)
                continue;
            const std::string& source = datagram->source;
            // The source is split at its colon into the address and port the answer goes back to.
            const std::string ip = source.substr(0, source.find(':'));
            const auto port = static_cast<uint16_t>(std::stoul(source.substr(source.find(':') + 1)));
            const auto type = static_cast<uint8_t>(bytes->data[1]);
            if (type == 16)
                startDownload(ip, port);
            else if (type == 25)
                packetRequest(ip, port, bytes);
            else if (type == 44)
                rangeRequest(ip, port, bytes);
        }
    }

    void send(const std::string& ip, uint16_t port, const Bytes& frame)
    {
        m_socket.send(kv::IOBuffer::newBuffer(reinterpret_cast<const char*>(frame.data()), frame.size()), ip, port);
    }
    void sendPacket(const FramePlan& plan, const std::string& ip, uint16_t port, uint32_t id)
    {
        send(ip, port,
             packettest::responseFrame(25, plan.sensorId,
                                       packettest::packetBody(plan.frame, id, plan.pixelsPerPacket, plan.idWidth)));
    }

    // Runs on the receive thread, so while held no other datagram is read; the sensor's requests
    // wait in the socket until release.
    void startDownload(const std::string& ip, uint16_t port)
    {
        ++m_startDownloads;
        FramePlan plan;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The copy is taken before the wait; only m_plan.hold changes on release, and the
            // copy's hold is not read again.
            plan = m_plan;
        }
        send(ip, port, packettest::responseFrame(16, plan.sensorId, plan.record));
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [this] { return !m_plan.hold || m_stop.load(); });
        }
        // Noise goes out before packet 0, so the sensor sees it while the download is already
        // expecting packets.
        for (const Bytes& noise : plan.noise)
            send(ip, port, noise);
        for (uint32_t id = 0; id < plan.packetCount(); ++id) {
            // Both sets are skipped in the burst; only dropAlways is also skipped when asked for
            // again.
            if (plan.dropFirst.count(id) || plan.dropAlways.count(id))
                continue;
            sendPacket(plan, ip, port, id);
            if (plan.duplicates.count(id))
                sendPacket(plan, ip, port, id);
        }
    }

    void packetRequest(const std::string& ip, uint16_t port, const kv::IOBufferPtr& bytes)
    {
        // After the 9-byte header: a 2-byte little-endian count, then that many 2-byte
        // little-endian ids.
        const auto* body = reinterpret_cast<const uint8_t*>(bytes->data) + 9;
        const size_t count = body[0] | (body[1] << 8);
        std::vector<uint32_t> ids;
        // Stops at the datagram's end even if the count claims more ids: the high byte of id i
        // sits at offset 12 + 2i, which must be below the length.
        for (size_t i = 0; i < count && 9 + 2 + 2 * i + 1 < bytes->length; ++i)
            ids.push_back(body[2 + 2 * i] | (body[3 + 2 * i] << 8));
        FramePlan plan;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The ids are logged before filtering, so the test sees exactly what was asked,
            // including ids that are never sent.
            m_requests.push_back(ids);
            plan = m_plan;
        }
        for (uint32_t id : ids) {
            // Ids past the last packet are ignored rather than answered.
            if (!plan.dropAlways.count(id) && id < plan.packetCount())
                sendPacket(plan, ip, port, id);
        }
    }

    // PacketRequestExt: ranges of 6 bytes, each line of the frame one datagram.
    void rangeRequest(const std::string& ip, uint16_t port, const kv::IOBufferPtr& bytes)
    {
        const auto* body = reinterpret_cast<const uint8_t*>(bytes->data) + 9;
        const size_t length = bytes->length - 9;
        std::vector<uint32_t> ids;
        // Each 6-byte entry is a 4-byte little-endian first id and a 2-byte count; trailing bytes
        // short of an entry are ignored.
        for (size_t at = 0; at + 6 <= length; at += 6) {
            const uint32_t first = body[at] | (body[at + 1] << 8) | (body[at + 2] << 16) | (uint32_t(body[at + 3]) << 24);
            const uint32_t count = body[at + 4] | (body[at + 5] << 8);
            for (uint32_t id = first; id < first + count; ++id)
                ids.push_back(id);
        }
        FramePlan plan;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(ids);
            plan = m_plan;
        }
        // Line width is the frame size over streamLines: 4000 pixels in 40 lines gives 100, so id
        // 3 sends pixels 300 to 399; with streamLines 0 every id is skipped.
        const size_t width = plan.streamLines ? plan.frame.size() / plan.streamLines : 0;
        for (uint32_t id : ids) {
            if (plan.dropAlways.count(id) || id >= plan.streamLines)
                continue;
            const std::vector<uint16_t> line(plan.frame.begin() + static_cast<std::ptrdiff_t>(id * width),
                                             plan.frame.begin() + static_cast<std::ptrdiff_t>((id + 1) * width));
            send(ip, port, packettest::streamDatagram(id, line));
        }
    }

    UdpClient m_socket;
    FramePlan m_plan;
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<std::vector<uint32_t>> m_requests;
    std::atomic<unsigned> m_startDownloads{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace downloadtest
