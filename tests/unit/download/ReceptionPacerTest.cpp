// The pacing both download modes share, on time points the test chooses:
// when a round is over, when the download is given up.

#include "download/ReceptionPacer.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace std::chrono_literals;
using Clock = ReceptionPacer::Clock;

namespace {

constexpr uint64_t c_packetBytes = 6400;

// A frame of `packets` packets whose download began at t0.
struct Download {
    explicit Download(uint32_t packets)
    {
        received.initialize(packets - 1);
        pacer.start(t0, uint64_t(packets) * c_packetBytes, received);
    }
    // Packet `id` arrives `after` the start.
    void arrive(uint32_t id, Clock::duration after)
    {
        const bool fresh = received.receive_packet(id);
        pacer.arrived(t0 + after, fresh ? c_packetBytes : 0, fresh);
    }

    Clock::time_point t0 = Clock::time_point() + 1h;
    PacketTrackerBitset received;
    ReceptionPacer pacer;
};

} // namespace

TEST(ReceptionPacer, RoundLastsWhilePacketsComeAndWaitsLongerForItsLastOne)
{
    Download d(10);
    d.pacer.openRound(d.t0, 9, 1000ms);
    // Nothing yet: the first packet may take the first wait.
    EXPECT_EQ(d.pacer.roundEnd(), d.t0 + 1000ms);
    for (uint32_t id = 0; id < 5; ++id)
        d.arrive(id, 10ms + id * 1ms);
    // The last one (9) has not come: a slow link may still be sending it.
    EXPECT_EQ(d.pacer.roundEnd(), d.t0 + 14ms + ReceptionPacer::c_answerTime);
    d.arrive(9, 15ms);
    // It has: what is still missing was lost, after the short quiet time.
    EXPECT_EQ(d.pacer.roundEnd(), d.t0 + 15ms + ReceptionPacer::c_quietTime);
}

TEST(ReceptionPacer, QuietTimeFollowsTheWidestGapTheLinkShowed)
{
    struct Case {
        std::chrono::milliseconds gap;
        std::chrono::milliseconds quiet; // once the round's last packet came
        std::chrono::milliseconds tail;  // while it has not
    };
    // Bursts of packets with a gap between them, as a Wi-Fi link delivers them.
    for (const Case& c : {Case{1ms, 20ms, 250ms}, Case{34ms, 136ms, 250ms}, Case{100ms, 400ms, 400ms},
                          Case{900ms, 2000ms, 2000ms}}) {
        SCOPED_TRACE(c.gap.count());
        Download d(40);
        d.pacer.openRound(d.t0, 39, 1000ms);
        for (uint32_t id = 0; id < 32; ++id)
            d.arrive(id, (id / 16) * c.gap + (id % 16) * 10us);
        EXPECT_EQ(d.pacer.quietTime(true), c.quiet);
        EXPECT_EQ(d.pacer.quietTime(false), c.tail);
        EXPECT_EQ(d.pacer.answerTime(), c.tail);
    }
}

TEST(ReceptionPacer, GapBeforeARoundsFirstPacketIsTheCamerasAnswerNotTheLink)
{
    Download d(10);
    d.pacer.openRound(d.t0, 4, 1000ms);
    for (uint32_t id = 0; id < 4; ++id)
        d.arrive(id, 1ms * id);
    ASSERT_TRUE(d.pacer.closeRound(d.t0 + 300ms));
    d.pacer.openRound(d.t0 + 300ms, 9, d.pacer.answerTime());
    d.arrive(4, 900ms);
    EXPECT_EQ(d.pacer.quietTime(true), ReceptionPacer::c_quietTime);
}

TEST(ReceptionPacer, TenRoundsInARowWithoutANewPacketGiveTheDownloadUp)
{
    Download d(10);
    d.pacer.openRound(d.t0, 9, 1000ms);
    d.arrive(0, 1ms);
    auto now = d.t0 + 100ms;
    ASSERT_TRUE(d.pacer.closeRound(now));
    // Nine fruitless rounds, then one that brings a packet: the count starts again.
    for (int round = 0; round < 9; ++round) {
        d.pacer.openRound(now, 9, 100ms);
        now += 100ms;
        ASSERT_TRUE(d.pacer.closeRound(now)) << round;
    }
    d.pacer.openRound(now, 9, 100ms);
    d.arrive(1, now - d.t0 + 5ms);
    now += 150ms;
    ASSERT_TRUE(d.pacer.closeRound(now));
    EXPECT_EQ(d.pacer.fruitlessRounds(), 0u);
    for (uint32_t round = 1; round <= ReceptionPacer::c_maxFruitlessRounds; ++round) {
        d.pacer.openRound(now, 9, 100ms);
        now += 100ms;
        EXPECT_EQ(d.pacer.closeRound(now), round < ReceptionPacer::c_maxFruitlessRounds) << round;
    }
    EXPECT_EQ(d.pacer.whyGivenUp(), "no packet in 10 rounds");
}

TEST(ReceptionPacer, BudgetFollowsTheRateTheLinkDelivered)
{
    // 2000 packets of 6400 bytes: 12.8 MB, 1280 ms at the nominal 10 MB/s.
    Download fresh(2000);
    EXPECT_EQ(fresh.pacer.budget(), 6280ms);
    EXPECT_EQ(fresh.pacer.deadline(), fresh.t0 + 6280ms);

    // 64 packets at 32 MB/s: the nominal budget stands.
    Download fast(2000);
    fast.pacer.openRound(fast.t0, 1999, 1000ms);
    for (uint32_t id = 0; id < 64; ++id)
        fast.arrive(id, id * 200us);
    EXPECT_EQ(fast.pacer.budget(), 6280ms);

    // About 1 MB/s (6.4 ms a packet): twice the frame's time at that rate.
    Download slow(2000);
    slow.pacer.openRound(slow.t0, 1999, 1000ms);
    for (uint32_t id = 0; id < 64; ++id)
        slow.arrive(id, id * 6400us);
    const double seen = 64.0 * 6400 / 0.4032; // bytes over the time from the first packet to the last
    EXPECT_NEAR(slow.pacer.bytesPerSecond(), seen, 1.0);
    EXPECT_NEAR(double(slow.pacer.budget().count()), 5000.0 + 2 * 12.8e6 / seen * 1000, 1.0);

    // A trickle counts as the slowest rate that is still a link, 100 kB/s.
    Download trickle(2000);
    trickle.pacer.openRound(trickle.t0, 1999, 1000ms);
    for (uint32_t id = 0; id < 64; ++id)
        trickle.arrive(id, id * 1s);
    EXPECT_EQ(trickle.pacer.budget(), 133000ms);
    EXPECT_FALSE(trickle.pacer.closeRound(trickle.t0 + 133s));
    EXPECT_EQ(trickle.pacer.whyGivenUp(), "time budget of 133 s spent");
}
