#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

struct PacketBundleItem {
    uint32_t start = 0;
    uint16_t count = 0;
};

// Packet ranges packed in a fixed buffer in the 6-byte wire layout of a range
// request (first id u32, count u16, little-endian).
class PacketBundle {
public:
    static constexpr size_t MAX_BUNDLES = 1000;
    static constexpr size_t c_itemLength = 6;

    PacketBundle();

    // Throws std::runtime_error "Maximum number of bundles exceeded" when full.
    void append(uint32_t start, uint16_t count);
    void clear();
    size_t size() const { return c_itemLength * bundle_count_; }
    size_t count() const { return bundle_count_; }
    std::vector<PacketBundleItem> get_bundles() const;
    operator const uint8_t*() const { return buffer_; }
    void print_bundles() const;

private:
    uint8_t buffer_[c_itemLength * MAX_BUNDLES];
    size_t bundle_count_ = 0;
    size_t current_pos_ = 0;
};

} // namespace kv
