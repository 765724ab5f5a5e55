#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/VirtualCamera.h"

namespace kvsim {

// Which FTDI library a device is seen through: a USB 2 FIFO bridge (D2XX) or
// an FT600/FT601 USB 3 bridge (D3XX).
enum class UsbBus { D2xx, D3xx };

// What a device on the stand-in bus is: a virtual camera behind a bridge, or a
// node of another vendor (no camera).
struct UsbDeviceSettings {
    UsbBus bus = UsbBus::D2xx;
    std::string camera;      // preset name or YAML file; empty: another vendor's device
    std::string serial;      // the bridge's serial number, as the list node shows it
    uint32_t id = 0;         // list node ID: vendor << 16 | product
    bool answersDiscovery = true;
};

// One device behind a bridge, as the FTDI library sees it: list node, byte
// streams to and from the camera (with the bridge's latency and the camera's
// answer delays), time-outs, and the faults a cable and a bridge have. The
// camera's answers are produced when a request frame is complete. With the
// camera's images.linkRate, image data reaches the host at that rate, and the
// answer to a request written meanwhile comes before the next image frame the
// host cannot see yet, as a camera sends it between two packets.
//
// Thread-safe. Reads wait on a condition variable with a deadline; unplugging
// wakes them.
class UsbDevice {
public:
    using Clock = std::chrono::steady_clock;

    UsbDevice(const UsbDeviceSettings& settings, VirtualCameraPtr camera, uint32_t locId);

    const UsbDeviceSettings& settings() const { return m_settings; }
    const VirtualCameraPtr& camera() const { return m_camera; }
    uint32_t locId() const { return m_locId; }
    std::string description() const;

    // Each plug-in is a new generation; handles of an older one are dead.
    bool plugged() const { return m_plugged.load(); }
    uint64_t generation() const { return m_generation.load(); }
    void unplug();
    void plug();
    // A fresh start of the bridge (open, port cycle): both streams emptied.
    void reset();

    // Status codes the device answers with, by library.
    uint32_t statusGone() const;     // the device was unplugged
    uint32_t statusWriteFailed() const;

    // `generation` is the one the caller's handle was opened in.
    uint32_t write(uint64_t generation, const uint8_t* data, uint32_t length, uint32_t& written);
    // Waits until `length` bytes have arrived, at most `timeoutMs` (0: for
    // ever); hands out what there is then. `timedOutStatus` is what a read
    // that came up short by time-out answers (D2XX: 0, D3XX: FT_TIMEOUT).
    uint32_t read(uint64_t generation, uint8_t* destination, uint32_t length, uint32_t& read, uint32_t timeoutMs,
                  uint32_t timedOutStatus);
    // Bytes that have arrived and wait to be read.
    uint32_t queued(uint64_t generation, uint32_t& bytes);
    void purge(bool rx, bool tx);

    // Faults, for the next N operations of their kind.
    void failWrites(uint32_t count) { m_failWrites.store(count); }
    void failReadsWith(uint32_t status, uint32_t count);
    // The next `count` reads of at least `minimum` bytes hand out half of it.
    void shortenReads(uint32_t count, uint32_t minimum = 0)
    {
        m_partialMinimum.store(minimum);
        m_partialReads.store(count);
    }
    // The image data of the next answer arrives this much after the answer.
    void delayNextImages(std::chrono::milliseconds delay);
    // The next whole frame's header announces this many bytes (0: its own).
    void forgeFrameLength(uint32_t bytes) { m_forgedLength.store(bytes); }
    // The next `count` opens fail, as for a device that is not there.
    void failOpens(uint32_t count) { m_failOpens.store(count); }
    bool takeOpenFailure();
    void delayNextAnswer(std::chrono::milliseconds delay);
    void failPipeTimeout(bool fail) { m_failPipeTimeout.store(fail); }
    bool pipeTimeoutFails() const { return m_failPipeTimeout.load(); }

    // The bridge's latency timer (D2XX), in ms.
    void setLatency(uint32_t ms) { m_latencyMs.store(ms); }

    std::atomic<uint32_t> portCycles{0};

private:
    struct Chunk {
        std::shared_ptr<const void> keep; // what `data` points into
        const uint8_t* data = nullptr;
        size_t length = 0;
        Clock::time_point at; // when the host can see it
        bool frameStart = false;
        bool image = false; // of an image frame
    };
    // Image data at the camera's link rate: when the link has carried what it was given.
    struct Pace {
        double rate = 0.0; // bytes per second
        Clock::time_point next;
    };

    void takeRequests(const uint8_t* data, size_t length);
    void answer(const kv::IOBufferPtr& frame);
    // Appends one frame (in pieces) to the host's stream; on USB3 each of its
    // header, body and footer fills whole 32-bit words.
    void deliverFrame(const std::vector<std::pair<const uint8_t*, size_t>>& pieces,
                      const std::shared_ptr<const void>& keep, Clock::time_point at, bool image = false,
                      Pace* pace = nullptr);
    void push(const std::shared_ptr<const void>& keep, const uint8_t* data, size_t length, Clock::time_point at,
              Pace* pace, bool frameStart, bool image);
    uint32_t visibleLocked(Clock::time_point now) const;

    const UsbDeviceSettings m_settings;
    const VirtualCameraPtr m_camera;
    const uint32_t m_locId;
    std::atomic<bool> m_plugged{true};
    std::atomic<uint64_t> m_generation{1};
    std::atomic<uint32_t> m_latencyMs;
    std::atomic<uint32_t> m_failWrites{0};
    std::atomic<uint32_t> m_failReads{0};
    std::atomic<uint32_t> m_failReadStatus{0};
    std::atomic<uint32_t> m_partialReads{0};
    std::atomic<uint32_t> m_partialMinimum{0};
    std::atomic<uint32_t> m_forgedLength{0};
    std::atomic<uint32_t> m_failOpens{0};
    std::atomic<bool> m_failPipeTimeout{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Chunk> m_rx;           // camera to host
    std::vector<uint8_t> m_input;     // host to camera, not yet a whole frame
    std::chrono::milliseconds m_extraDelay{0};
    std::chrono::milliseconds m_imageDelay{0};
    Clock::time_point m_linkFreeAt{}; // paced image data: when the last of it is through
};

using UsbDevicePtr = std::shared_ptr<UsbDevice>;

} // namespace kvsim
