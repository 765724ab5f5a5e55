#include "firmware/Journal.h"

#include <algorithm>

namespace kvsim {

uint8_t JournalEntry::bodyType() const
{
    return bytes && bytes->length > 1 ? static_cast<uint8_t>(bytes->data[1]) : 255;
}

uint8_t JournalEntry::sensorId() const
{
    return bytes && bytes->length > 4 ? static_cast<uint8_t>(bytes->data[4]) : 255;
}

std::vector<std::pair<uint32_t, uint32_t>> JournalEntry::requestedPackets() const
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    constexpr size_t c_header = 9;
    if (!bytes || bytes->length < c_header)
        return ranges;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes->data);
    const auto u16 = [p](size_t at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; };
    const uint32_t bodyLength = u16(5) | u16(7) << 16;
    const size_t end = std::min<size_t>(bytes->length, c_header + size_t(bodyLength));
    if (bodyType() == 25 && end >= c_header + 2) { // PacketRequest: a count and the ids
        const uint32_t count = u16(c_header);
        for (size_t i = 0, at = c_header + 2; i < count && at + 2 <= end; ++i, at += 2) {
            const uint32_t id = u16(at);
            if (!ranges.empty() && ranges.back().first + ranges.back().second == id)
                ++ranges.back().second;
            else
                ranges.emplace_back(id, 1);
        }
    } else if (bodyType() == 44) { // PacketRequestExt: first id and count per range
        for (size_t at = c_header; at + 6 <= end; at += 6)
            ranges.emplace_back(u16(at) | u16(at + 2) << 16, u16(at + 4));
    }
    return ranges;
}

Journal::Journal(size_t capacity) : m_capacity(std::max<size_t>(capacity, 1)) {}

void Journal::record(JournalEntry entry)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() == m_capacity)
            m_entries.pop_front();
        m_entries.push_back(std::move(entry));
    }
    m_cv.notify_all();
}

void Journal::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

size_t Journal::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::vector<JournalEntry> Journal::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_entries.begin(), m_entries.end()};
}

std::vector<JournalEntry> Journal::entries(uint8_t bodyType) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JournalEntry> result;
    for (const auto& entry : m_entries)
        if (entry.bodyType() == bodyType)
            result.push_back(entry);
    return result;
}

size_t Journal::count(uint8_t bodyType) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(bodyType);
}

size_t Journal::countLocked(uint8_t bodyType) const
{
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [bodyType](const JournalEntry& e) { return e.bodyType() == bodyType; }));
}

bool Journal::waitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
}

bool Journal::waitForCount(uint8_t bodyType, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return countLocked(bodyType) >= count; });
}

std::vector<std::pair<uint32_t, uint32_t>> Journal::requestedPackets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (const JournalEntry& entry : m_entries) {
        const auto ranges = entry.requestedPackets();
        all.insert(all.end(), ranges.begin(), ranges.end());
    }
    return all;
}

} // namespace kvsim
