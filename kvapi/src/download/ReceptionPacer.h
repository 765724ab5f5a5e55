#pragma once

#include "download/PacketTrackerBitset.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The pacing of an image download, the same in both download modes: when a
// round of reception is over, whether another may begin, and when the whole
// download is given up.
//
// A round begins with a request (or with the burst the camera sends of its
// own accord) and lasts while packets of the image keep arriving. Packets are
// asked for again only once a round is over, and only those still missing:
// while a round lasts its packets are on their way, and nothing is asked for
// twice. A round is over when the link has been quiet for longer than the
// gaps it has shown between packets (never less than c_quietTime); until the
// last packet the round asked for has come, for at least c_answerTime, since a
// slow link may still be sending it.
//
// The download is given up after c_maxFruitlessRounds rounds in a row that
// brought no new packet, or when its time budget is spent. The budget is
// c_baseBudget plus the frame's bytes at c_nominalBytesPerSecond, or at half
// the rate the link has delivered so far when that is slower (but never
// slower than c_slowestBytesPerSecond).
//
// Not thread-safe: one download's thread, or whoever holds its placement lock.
class ReceptionPacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds c_quietTime{20};
    static constexpr std::chrono::milliseconds c_answerTime{250};
    // A round is over after this many of the largest gaps seen between packets.
    static constexpr unsigned c_gapFactor = 4;
    static constexpr std::chrono::milliseconds c_longestQuiet{2000};
    static constexpr uint32_t c_maxFruitlessRounds = 10;
    static constexpr std::chrono::milliseconds c_baseBudget{5000};
    static constexpr uint64_t c_nominalBytesPerSecond = 10u * 1000u * 1000u;
    static constexpr uint64_t c_slowestBytesPerSecond = 100u * 1000u;
    // A rate measured over fewer bytes says little.
    static constexpr uint64_t c_rateSampleBytes = 64u * 1024u;
    // The last id of a round not yet known (the first packet tells the packet size).
    static constexpr uint64_t c_unknownLast = UINT64_MAX;

    // A download of `frameBytes` begins at `now`; received tells which
    // packets have come (it outlives this download).
    void start(Clock::time_point now, uint64_t frameBytes, const PacketTrackerBitset& received,
               uint32_t maxFruitlessRounds = c_maxFruitlessRounds);
    // A round begins: the camera sends the packets asked for (or those it
    // sends unasked), `lastId` the last of them; the first may take `firstWait`.
    void openRound(Clock::time_point now, uint64_t lastId, std::chrono::milliseconds firstWait);
    // The last id of the open round, once known.
    void setRoundLast(uint64_t lastId) { m_roundLast = lastId; }
    // A packet of the image arrived: `bytes` placed, or a duplicate (0 bytes, not fresh).
    void arrived(Clock::time_point now, uint64_t bytes, bool fresh);

    // When the open round is over unless another packet arrives.
    Clock::time_point roundEnd() const;
    // When the download is given up, from the rate seen so far.
    Clock::time_point deadline() const;
    // The earlier of the two: how long a reception loop may wait.
    Clock::time_point waitUntil() const;
    // Ends the open round; true when another may begin.
    bool closeRound(Clock::time_point now);
    // Why the last closeRound said no: "no packet in N rounds" or "time budget of S s spent".
    std::string whyGivenUp() const;

    // How long a round waits for its last packet after the one before it.
    std::chrono::milliseconds quietTime(bool lastArrived) const;
    // How long a new round waits for its first packet.
    std::chrono::milliseconds answerTime() const { return quietTime(false); }
    std::chrono::milliseconds budget() const;
    // Bytes per second the link has delivered from the first packet on; 0 before it can tell.
    double bytesPerSecond() const;
    uint32_t rounds() const { return m_rounds; }
    uint32_t fruitlessRounds() const { return m_fruitless; }
    // One line for the log: the round, the rate, the quiet time and the budget.
    std::string describe(Clock::time_point now) const;

private:
    bool lastArrived() const;

    const PacketTrackerBitset* m_received = nullptr;
    uint64_t m_frameBytes = 0;
    uint32_t m_maxFruitless = c_maxFruitlessRounds;
    Clock::time_point m_started{};
    // The link: its first and last packet, the bytes placed, the widest gap.
    Clock::time_point m_firstArrival{};
    Clock::time_point m_lastArrival{};
    uint64_t m_bytes = 0;
    Clock::duration m_widestGap{};
    bool m_heard = false;
    // The open round.
    Clock::time_point m_roundOpened{};
    std::chrono::milliseconds m_firstWait{0};
    uint64_t m_roundLast = c_unknownLast;
    bool m_heardInRound = false;
    bool m_freshInRound = false;
    uint32_t m_rounds = 0;
    uint32_t m_fruitless = 0;
    bool m_outOfTime = false;
};

} // namespace kv
