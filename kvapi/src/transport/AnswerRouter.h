#pragma once

#include "base/types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv {

// Answers to requests sent while another exchange (an image download) reads
// the link. Whoever reads the link offers each frame it takes; one that is a
// response of the body type and sensor id a request waits for is handed to
// that request and goes no further. With nobody waiting an offer costs one
// atomic read, so it can sit on the path of every image packet.
class AnswerRouter {
public:
    using Ticket = uint64_t;
    using Clock = std::chrono::steady_clock;

    // Registers a request before it is sent, so that no answer can pass unseen.
    Ticket expect(uint8_t bodyType, uint8_t sensorId);
    // Forgets a request (answered or not); its answer, should it come later,
    // is offered to nobody.
    void cancel(Ticket ticket);
    // The answer of the request, once; null when the deadline passes first.
    IOBufferPtr wait(Ticket ticket, Clock::time_point deadline);
    // The answer, when it has come; never waits.
    IOBufferPtr take(Ticket ticket);
    // The frame of `length` bytes (a response header first): true when a
    // request took it. Any thread.
    bool offer(const uint8_t* data, size_t length);
    // Whether a request waits: a reader that must get the frame whole before
    // it can offer it asks this first.
    bool waiting() const { return m_waiting.load(std::memory_order_acquire) > 0; }
    // Whether a request waits for a response of this body type and sensor id.
    bool expects(uint8_t bodyType, uint8_t sensorId);

private:
    struct Entry {
        Ticket ticket;
        uint8_t bodyType;
        uint8_t sensorId;
        IOBufferPtr answer;
    };

    std::vector<Entry>::iterator find(Ticket ticket);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Entry> m_entries; // under m_mutex
    Ticket m_next = 1;            // under m_mutex
    // Requests still without an answer.
    std::atomic<size_t> m_waiting{0};
};

} // namespace kv
