#include "transport/MessageContext.h"

#include "protocol/frame/Message.h"
#include "protocol/frame/Endpoint.h"
#include "transport/Promise.h"

namespace kv {

MessageContext::MessageContext()
    : m_pIoHandler(nullptr),
      m_priority(0),
      m_pPromise(std::make_shared<Promise>()),
      m_sent(false),
      m_hasResponse(true),
      m_useHighSpeed(false),
      m_resent(0)
{
}

MessageContext::MessageContext(MessagePtr request, MessagePtr response, EndpointPtr endpoint, uint32_t priority,
                               IOHandler* handler, std::string name, bool hasResponse, bool useHiSpeed)
    : m_name(std::move(name)),
      m_pRequest(std::move(request)),
      m_pResponse(std::move(response)),
      m_pIoHandler(handler),
      m_pEndpoint(std::move(endpoint)),
      m_priority(priority),
      m_pPromise(std::make_shared<Promise>()),
      m_sent(false),
      m_hasResponse(hasResponse),
      m_useHighSpeed(useHiSpeed),
      m_resent(0)
{
}

MessageContext::MessageContext(const MessageContext& other)
    : m_name(other.m_name),
      m_pRequest(other.m_pRequest),
      m_pIoHandler(other.m_pIoHandler),
      m_pEndpoint(other.m_pEndpoint),
      m_priority(other.m_priority),
      m_pPromise(other.m_pPromise),
      m_sent(other.m_sent.load()),
      m_hasResponse(other.m_hasResponse),
      m_useHighSpeed(other.m_useHighSpeed),
      m_resent(0)
{
}

MessageContext::MessageContext(MessageContext&& other)
    : MessageContext(static_cast<const MessageContext&>(other))
{
    other.m_pRequest.reset();
    other.m_pEndpoint.reset();
    other.m_pIoHandler = nullptr;
    other.m_pPromise.reset();
}

MessageContext::~MessageContext() = default;

IOBufferPtr MessageContext::getBuffer() const
{
    if (!m_pRequest) {
        return nullptr;
    }
    return m_pRequest->getBuffer();
}

void MessageContext::noteStray(const uint8_t* data, size_t length)
{
    // Enough of it to recognise: the frame header and the first bytes after it.
    constexpr size_t c_shown = 16;
    static const char c_hex[] = "0123456789abcdef";
    ++m_strays;
    m_lastStray = std::to_string(length) + (length == 1 ? " byte" : " bytes");
    if (data == nullptr || length == 0) {
        return;
    }
    m_lastStray += ":";
    for (size_t i = 0; i < length && i < c_shown; ++i) {
        m_lastStray += ' ';
        m_lastStray += c_hex[data[i] >> 4];
        m_lastStray += c_hex[data[i] & 0x0F];
    }
    if (length > c_shown) {
        m_lastStray += " ...";
    }
}

std::string MessageContext::describeStrays() const
{
    if (m_strays == 0) {
        return "";
    }
    return std::to_string(m_strays) + (m_strays == 1 ? " datagram came that was" : " datagrams came that were") +
           " no answer to it; the last, " + m_lastStray;
}

} // namespace kv
