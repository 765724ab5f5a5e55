#pragma once

#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

// Which packets of one frame have arrived, one bit per packet id, and the
// ranges still missing.
class PacketTrackerBitset {
public:
    using PacketId = uint32_t;

    // The most ranges one missing-packet list holds.
    static constexpr size_t c_maxBundleSize = 900;
    // A range's count is 16 bits wide on the wire.
    static constexpr size_t c_maxRangeCount = 0xFFFF;

    PacketTrackerBitset() = default;

    // Ids 0 to end_id, none received.
    void initialize(PacketId end_id);
    // True before the first initialize().
    bool empty() const { return total_expected_ == 0; }
    // False for an id beyond the frame or one already received.
    bool receive_packet(PacketId id);
    bool is_complete() const { return received_count_ >= total_expected_; }
    size_t received_count() const { return received_count_; }
    size_t missing_count() const { return total_expected_ - received_count_; }
    size_t total_expected() const { return total_expected_; }
    bool has_received(PacketId id) const;
    // The runs of missing ids in ascending order, as ranges of at most 65535
    // packets, at most c_maxBundleSize of them; empty when complete.
    V2::TStartDownloadRequest get_missing_packets() const { return missing_ranges(c_maxBundleSize); }
    // The same, at most maxRanges of them.
    V2::TStartDownloadRequest missing_ranges(size_t maxRanges) const;
    // Every received id, ascending.
    std::vector<PacketId> get_received_packets() const;
    // Nothing received; the frame's size stays.
    void reset();
    // (0, end id).
    std::pair<PacketId, PacketId> get_range() const { return {0, end_id_}; }
    // Ids start to end (inclusive) marked as received (true) or not; ignored
    // when either lies beyond the frame or start > end. The count follows the
    // bits that actually change.
    void set_packet_range(PacketId start, PacketId end, bool value);
    size_t memory_usage_bytes() const;

private:
    bool bit(PacketId id) const { return (received_[id >> 6] >> (id & 63)) & 1u; }
    // The first id at or after `from` whose bit equals `value`, or total_expected_.
    size_t find(size_t from, bool value) const;

    std::vector<uint64_t> received_;
    PacketId end_id_ = 0;
    size_t received_count_ = 0;
    size_t total_expected_ = 0;
};

} // namespace kv
