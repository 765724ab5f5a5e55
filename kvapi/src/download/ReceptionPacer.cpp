#include "download/ReceptionPacer.h"

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

using Milliseconds = std::chrono::milliseconds;

Milliseconds ceilMilliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::ceil<Milliseconds>(d);
}

} // namespace

void ReceptionPacer::start(Clock::time_point now, uint64_t frameBytes, const PacketTrackerBitset& received,
                           uint32_t maxFruitlessRounds)
{
    *this = ReceptionPacer();
    m_received = &received;
    m_frameBytes = frameBytes;
    m_maxFruitless = maxFruitlessRounds;
    m_started = now;
    m_roundOpened = now;
}

void ReceptionPacer::openRound(Clock::time_point now, uint64_t lastId, Milliseconds firstWait)
{
    m_roundOpened = now;
    m_firstWait = firstWait;
    m_roundLast = lastId;
    m_heardInRound = false;
    m_freshInRound = false;
}

void ReceptionPacer::arrived(Clock::time_point now, uint64_t bytes, bool fresh)
{
    // Only gaps inside a round are the link's: the one before a round's first
    // packet is the camera's answer to a request.
    if (m_heardInRound)
        m_widestGap = std::max(m_widestGap, now - m_lastArrival);
    if (!m_heard)
        m_firstArrival = now;
    m_heard = true;
    m_heardInRound = true;
    m_lastArrival = now;
    if (fresh) {
        m_freshInRound = true;
        m_bytes += bytes;
    }
}

bool ReceptionPacer::lastArrived() const
{
    return m_roundLast != c_unknownLast && m_received != nullptr && m_roundLast <= UINT32_MAX &&
           m_received->has_received(static_cast<PacketTrackerBitset::PacketId>(m_roundLast));
}

Milliseconds ReceptionPacer::quietTime(bool last) const
{
    const Milliseconds gaps = ceilMilliseconds(m_widestGap * c_gapFactor);
    const Milliseconds quiet = std::min(std::max(gaps, c_quietTime), c_longestQuiet);
    // A round whose last packet has not come may be on a link still sending it.
    return last ? quiet : std::max(quiet, c_answerTime);
}

ReceptionPacer::Clock::time_point ReceptionPacer::roundEnd() const
{
    if (!m_heardInRound)
        return m_roundOpened + m_firstWait;
    return m_lastArrival + quietTime(lastArrived());
}

double ReceptionPacer::bytesPerSecond() const
{
    const double seconds = std::chrono::duration<double>(m_lastArrival - m_firstArrival).count();
    if (!m_heard || m_bytes < c_rateSampleBytes || seconds <= 0.0)
        return 0.0;
    return static_cast<double>(m_bytes) / seconds;
}

Milliseconds ReceptionPacer::budget() const
{
    double rate = static_cast<double>(c_nominalBytesPerSecond);
    const double seen = bytesPerSecond();
    // Room for the rounds that may follow: half the rate seen.
    if (seen > 0.0)
        rate = std::min(rate, std::max(seen / 2.0, static_cast<double>(c_slowestBytesPerSecond)));
    // Whole milliseconds, as the nominal budget always was.
    const auto transfer = static_cast<int64_t>(static_cast<double>(m_frameBytes) * 1000.0 / rate);
    return c_baseBudget + Milliseconds(transfer);
}

ReceptionPacer::Clock::time_point ReceptionPacer::deadline() const
{
    return m_started + budget();
}

ReceptionPacer::Clock::time_point ReceptionPacer::waitUntil() const
{
    return std::min(roundEnd(), deadline());
}

bool ReceptionPacer::closeRound(Clock::time_point now)
{
    ++m_rounds;
    m_fruitless = m_freshInRound ? 0 : m_fruitless + 1;
    m_outOfTime = now >= deadline();
    return m_fruitless < m_maxFruitless && !m_outOfTime;
}

std::string ReceptionPacer::whyGivenUp() const
{
    if (m_outOfTime)
        return "time budget of " + std::to_string(budget().count() / 1000) + " s spent";
    return "no packet in " + std::to_string(m_fruitless) + " rounds";
}

std::string ReceptionPacer::describe(Clock::time_point now) const
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", bytesPerSecond() / 1e6);
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline() - now);
    return "round " + std::to_string(m_rounds + 1) + " | " + rate + " MB/s | quiet time " +
           std::to_string(quietTime(true).count()) + " ms | budget " + std::to_string(budget().count()) + " ms, " +
           std::to_string(std::max<int64_t>(left.count(), 0)) + " ms left";
}

} // namespace kv
