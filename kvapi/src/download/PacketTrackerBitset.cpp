#include "download/PacketTrackerBitset.h"

#include <algorithm>

namespace kv {

void PacketTrackerBitset::initialize(PacketId end_id)
{
    end_id_ = end_id;
    total_expected_ = static_cast<size_t>(end_id) + 1;
    received_count_ = 0;
    received_.assign((total_expected_ + 63) / 64, 0);
}

bool PacketTrackerBitset::receive_packet(PacketId id)
{
    if (empty() || id > end_id_ || bit(id))
        return false;
    received_[id >> 6] |= uint64_t(1) << (id & 63);
    ++received_count_;
    return true;
}

bool PacketTrackerBitset::has_received(PacketId id) const
{
    return !empty() && id <= end_id_ && bit(id);
}

size_t PacketTrackerBitset::find(size_t from, bool value) const
{
    // Word by word: a frame of tens of thousands of packets is scanned after
    // every silence.
    while (from < total_expected_) {
        const size_t word = from >> 6;
        uint64_t bits = value ? received_[word] : ~received_[word];
        bits &= ~uint64_t(0) << (from & 63);
        if (bits != 0) {
            const size_t found = (word << 6) + static_cast<size_t>(__builtin_ctzll(bits));
            return std::min(found, total_expected_);
        }
        from = (word + 1) << 6;
    }
    return total_expected_;
}

V2::TStartDownloadRequest PacketTrackerBitset::missing_ranges(size_t maxRanges) const
{
    V2::TStartDownloadRequest ranges;
    if (empty() || is_complete())
        return ranges;
    size_t id = 0;
    while (ranges.size() < maxRanges) {
        const size_t first = find(id, false);
        if (first >= total_expected_)
            break;
        const size_t end = find(first, true);
        // A longer run than one range can count goes out as several.
        size_t start = first;
        while (start < end && ranges.size() < maxRanges) {
            const size_t count = std::min(end - start, c_maxRangeCount);
            ranges.emplace_back(static_cast<uint32_t>(start), static_cast<uint16_t>(count));
            start += count;
        }
        id = end;
    }
    return ranges;
}

std::vector<PacketTrackerBitset::PacketId> PacketTrackerBitset::get_received_packets() const
{
    std::vector<PacketId> ids;
    ids.reserve(received_count_);
    for (size_t id = find(0, true); id < total_expected_; id = find(id + 1, true))
        ids.push_back(static_cast<PacketId>(id));
    return ids;
}

void PacketTrackerBitset::reset()
{
    std::fill(received_.begin(), received_.end(), 0);
    received_count_ = 0;
}

void PacketTrackerBitset::set_packet_range(PacketId start, PacketId end, bool value)
{
    if (empty() || start > end_id_ || end > end_id_ || start > end)
        return;
    for (size_t id = start; id <= end; ++id) {
        const uint64_t mask = uint64_t(1) << (id & 63);
        uint64_t& word = received_[id >> 6];
        const bool set = (word & mask) != 0;
        if (set == value)
            continue;
        if (value) {
            word |= mask;
            ++received_count_;
        } else {
            word &= ~mask;
            --received_count_;
        }
    }
}

size_t PacketTrackerBitset::memory_usage_bytes() const
{
    return (total_expected_ + 7) / 8 + sizeof(*this);
}

} // namespace kv
