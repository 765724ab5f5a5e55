/*
 * Checks PacketTrackerBitset, which records which packet ids of a frame have arrived and reports
 * the missing ones as runs of offset and count, and PacketBundle, which packs such runs into
 * bytes. A tracker is sized with initialize, fed ids through receive_packet or set_packet_range,
 * then queried. Each test compares its missing ranges, counts and received list against cases
 * worked out by hand. The bundle tests check the byte layout of each range and the limit on how
 * many ranges one bundle holds.
 */
#include "download/PacketBundle.h"
#include "download/PacketTrackerBitset.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace kv;

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Turns the tracker's missing-packet requests into plain (offset, count) pairs, so a whole list
// can be compared with one EXPECT_EQ.
Ranges missing(const PacketTrackerBitset& tracker)
{
    Ranges ranges;
    for (const V2::TPacketRequest& range : tracker.get_missing_packets())
        ranges.emplace_back(uint32_t(range.offset), uint32_t(range.count));
    return ranges;
}

} // namespace

TEST(PacketTracker, MissingRangesFollowTheRunsOfMissingIds)
{
    struct Case {
        const char* name;
        uint32_t packets;
        std::vector<uint32_t> received;
        Ranges expected;
    };
    // In the word-boundary case, ids 63, 64 and 127 sit on either side of multiples of 64, which
    // leaves the gaps 0..62 (63 ids), 65..126 (62 ids) and 128..199 (72 ids).
    const Case cases[] = {
        {"nothing received: the whole frame", 7, {}, {{0, 7}}},
        {"received 0, 1 and 4 of 7", 7, {0, 1, 4}, {{2, 2}, {5, 2}}},
        {"only the last missing", 7, {0, 1, 2, 3, 4, 5}, {{6, 1}}},
        {"only the first missing", 7, {1, 2, 3, 4, 5, 6}, {{0, 1}}},
        {"every other one", 6, {0, 2, 4}, {{1, 1}, {3, 1}, {5, 1}}},
        {"across word boundaries", 200, {63, 64, 127}, {{0, 63}, {65, 62}, {128, 72}}},
        {"complete", 3, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketTrackerBitset tracker;
        // initialize takes the last id, not the count, so a frame of 7 packets holds ids 0 to 6.
        tracker.initialize(c.packets - 1);
        for (uint32_t id : c.received)
            EXPECT_TRUE(tracker.receive_packet(id));
        EXPECT_EQ(missing(tracker), c.expected);
        EXPECT_EQ(tracker.received_count(), c.received.size());
        EXPECT_EQ(tracker.missing_count(), c.packets - c.received.size());
        EXPECT_EQ(tracker.is_complete(), c.expected.empty());
        // The received list comes back in ascending id order, which is the order each case lists
        // its ids in.
        EXPECT_EQ(tracker.get_received_packets(), c.received);
    }
}

TEST(PacketTracker, RunLongerThanOneRangeCountIsSplit)
{
    PacketTrackerBitset tracker;
    // With 200000 ids and only id 0 received, one run of 199999 is missing. Each range counts at
    // most 65535, so it splits into three full ranges starting at 1, 65536 and 131071, plus a tail
    // of 199999 - 3 × 65535 = 3394.
    tracker.initialize(199999);
    ASSERT_TRUE(tracker.receive_packet(0));
    const Ranges expected{{1, 65535}, {65536, 65535}, {131071, 65535}, {196606, 3394}};
    EXPECT_EQ(missing(tracker), expected);
    // The split counts must add up to missing_count, so splitting loses no packet and counts none
    // twice.
    uint64_t total = 0;
    for (const auto& range : missing(tracker))
        total += range.second;
    EXPECT_EQ(total, tracker.missing_count());
}

TEST(PacketTracker, ListHoldsAtMostNineHundredRanges)
{
    PacketTrackerBitset tracker;
    // 4000 ids with every even one received leaves 2000 single-id gaps at the odd ids. The list
    // stops at c_maxBundleSize ranges: the odd ids 1, 3, ..., 1799 make 900 ranges.
    tracker.initialize(3999);
    for (uint32_t id = 0; id < 4000; id += 2)
        tracker.receive_packet(id);
    const Ranges ranges = missing(tracker);
    ASSERT_EQ(ranges.size(), PacketTrackerBitset::c_maxBundleSize);
    EXPECT_EQ(ranges.front(), std::make_pair(1u, 1u));
    EXPECT_EQ(ranges.back(), std::make_pair(1799u, 1u));
}

TEST(PacketTracker, DuplicatesAndIdsBeyondTheFrameAreRefused)
{
    PacketTrackerBitset tracker;
    // Before initialize the tracker is empty and refuses every id.
    EXPECT_TRUE(tracker.empty());
    EXPECT_FALSE(tracker.receive_packet(0));
    tracker.initialize(9);
    EXPECT_FALSE(tracker.empty());
    // Id 9 is the last of ten and is accepted once. A repeat of it, and id 10 past the end, both
    // return false and leave the count at 1.
    EXPECT_TRUE(tracker.receive_packet(9));
    EXPECT_FALSE(tracker.receive_packet(9));
    EXPECT_FALSE(tracker.receive_packet(10));
    EXPECT_FALSE(tracker.has_received(10));
    EXPECT_TRUE(tracker.has_received(9));
    EXPECT_EQ(tracker.received_count(), 1u);
    EXPECT_EQ(tracker.get_range(), std::make_pair(0u, 9u));
    // reset clears the received marks but keeps the frame size of ten ids.
    tracker.reset();
    EXPECT_EQ(tracker.received_count(), 0u);
    EXPECT_EQ(tracker.total_expected(), 10u);
    // Ten ids need 2 bytes of bits on top of the object itself.
    EXPECT_EQ(tracker.memory_usage_bytes(), 2u + sizeof(PacketTrackerBitset));
}

TEST(PacketTracker, MarkedRangeCountsOnlyPacketsNotYetReceived)
{
    PacketTrackerBitset tracker;
    tracker.initialize(9);
    tracker.receive_packet(2);
    // The range is inclusive: 0..4 marks five ids, and only the four not yet received are counted,
    // so 1 + 4 = 5.
    tracker.set_packet_range(0, 4, true);
    EXPECT_EQ(tracker.received_count(), 5u);
    // The range 3..12 reaches past the last id 9, so the whole call is dropped; even ids 5..9 stay
    // unmarked.
    tracker.set_packet_range(3, 12, true); // beyond the frame: ignored
    EXPECT_EQ(tracker.received_count(), 5u);
    // Clearing 1..2 takes away two counted ids, leaving 0, 3 and 4; the missing ranges are 1..2
    // and 5..9.
    tracker.set_packet_range(1, 2, false);
    EXPECT_EQ(tracker.received_count(), 3u);
    EXPECT_EQ(missing(tracker), (Ranges{{1, 2}, {5, 5}}));
}

TEST(PacketBundle, RangesArePackedInTheirWireLayout)
{
    PacketBundle bundle;
    // Each range takes 6 bytes: a 32-bit start, then a 16-bit count, both little-endian. Two
    // ranges make 12 bytes.
    bundle.append(0x01020304, 0x0506);
    bundle.append(7, 65535);
    EXPECT_EQ(bundle.size(), 12u);
    const uint8_t* bytes = bundle;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 7, 0, 0, 0, 0xFF, 0xFF}));
    const auto items = bundle.get_bundles();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].start, 7u);
    EXPECT_EQ(items[1].count, 65535u);
    bundle.clear();
    EXPECT_EQ(bundle.size(), 0u);
    // After clear the size is zero and the first byte reads as zero.
    EXPECT_EQ(static_cast<const uint8_t*>(bundle)[0], 0u);
}

TEST(PacketBundle, ThousandRangesAtMost)
{
    PacketBundle bundle;
    // MAX_BUNDLES ranges fill the bundle. The next append throws runtime_error and leaves the
    // bundle holding exactly MAX_BUNDLES ranges.
    for (uint32_t i = 0; i < PacketBundle::MAX_BUNDLES; ++i)
        bundle.append(i, 1);
    try {
        bundle.append(1000, 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Maximum number of bundles exceeded");
    }
    EXPECT_EQ(bundle.get_bundles().size(), PacketBundle::MAX_BUNDLES);
}
