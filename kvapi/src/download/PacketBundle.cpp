#include "download/PacketBundle.h"

#include "base/utilities.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kv {

PacketBundle::PacketBundle()
{
    clear();
}

void PacketBundle::append(uint32_t start, uint16_t count)
{
    if (bundle_count_ >= MAX_BUNDLES)
        throw std::runtime_error("Maximum number of bundles exceeded");
    char* at = reinterpret_cast<char*>(buffer_ + current_pos_);
    utl::copy::to(at, start);
    utl::copy::to(at + 4, count);
    current_pos_ += c_itemLength;
    ++bundle_count_;
}

void PacketBundle::clear()
{
    std::memset(buffer_, 0, sizeof buffer_);
    bundle_count_ = 0;
    current_pos_ = 0;
}

std::vector<PacketBundleItem> PacketBundle::get_bundles() const
{
    std::vector<PacketBundleItem> items(bundle_count_);
    for (size_t i = 0; i < bundle_count_; ++i) {
        const char* at = reinterpret_cast<const char*>(buffer_ + i * c_itemLength);
        utl::copy::from(&items[i].start, at);
        utl::copy::from(&items[i].count, at + 4);
    }
    return items;
}

void PacketBundle::print_bundles() const
{
    std::cout << "Packet Bundles (" << bundle_count_ << " total):\n";
    for (const PacketBundleItem& item : get_bundles())
        std::cout << "  Start: " << item.start << ", Count: " << item.count << "\n";
}

} // namespace kv
