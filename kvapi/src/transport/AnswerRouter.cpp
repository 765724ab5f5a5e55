#include "transport/AnswerRouter.h"

#include "protocol/frame/FrameTypes.h"

#include <algorithm>

namespace kv {

namespace {

// Start byte, body type, header type, footer type, status, sensor id, body length.
constexpr size_t c_responseHeaderLength = 10;

} // namespace

AnswerRouter::Ticket AnswerRouter::expect(uint8_t bodyType, uint8_t sensorId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Ticket ticket = m_next++;
    m_entries.push_back({ticket, bodyType, sensorId, nullptr});
    m_waiting.fetch_add(1, std::memory_order_release);
    return ticket;
}

std::vector<AnswerRouter::Entry>::iterator AnswerRouter::find(Ticket ticket)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [ticket](const Entry& e) { return e.ticket == ticket; });
}

void AnswerRouter::cancel(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = find(ticket);
    if (entry == m_entries.end())
        return;
    if (!entry->answer)
        m_waiting.fetch_sub(1, std::memory_order_release);
    m_entries.erase(entry);
}

IOBufferPtr AnswerRouter::wait(Ticket ticket, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, deadline, [&] {
        const auto entry = find(ticket);
        return entry == m_entries.end() || entry->answer;
    });
    const auto entry = find(ticket);
    if (entry == m_entries.end() || !entry->answer)
        return nullptr;
    IOBufferPtr answer = std::move(entry->answer);
    m_entries.erase(entry);
    return answer;
}

IOBufferPtr AnswerRouter::take(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = find(ticket);
    if (entry == m_entries.end() || !entry->answer)
        return nullptr;
    IOBufferPtr answer = std::move(entry->answer);
    m_entries.erase(entry);
    return answer;
}

bool AnswerRouter::expects(uint8_t bodyType, uint8_t sensorId)
{
    if (!waiting())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return !e.answer && e.bodyType == bodyType && e.sensorId == sensorId;
    });
}

bool AnswerRouter::offer(const uint8_t* data, size_t length)
{
    if (!waiting() || data == nullptr || length < c_responseHeaderLength || data[0] != Cmd ||
        data[2] != V1Response)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The oldest request of its kind gets it: the camera answers in order.
        const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [data](const Entry& e) {
            return !e.answer && e.bodyType == data[1] && e.sensorId == data[5];
        });
        if (entry == m_entries.end())
            return false;
        entry->answer = IOBuffer::newBuffer(reinterpret_cast<const char*>(data), length);
        m_waiting.fetch_sub(1, std::memory_order_release);
    }
    m_cv.notify_all();
    return true;
}

} // namespace kv
