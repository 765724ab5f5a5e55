#include "peripheral/Request.h"

#include "protocol/V1Message.h"
#include "transport/Comm.h"
#include "transport/IOHandler.h"
#include "transport/Promise.h"

#include <utility>

namespace kv {

Request::Request(IOHandler& handler, Comm& comm, EndpointPtr endpoint, BodyType bodyType,
                 MessagePriority priority, std::string label)
    : m_handler(handler),
      m_comm(comm),
      m_endpoint(std::move(endpoint)),
      m_context(handler.makeMessage(bodyType, comm.getFooterType(), m_endpoint, priority, std::move(label)))
{
}

Request& Request::forSensor(unsigned sensorId)
{
    if (const auto request = std::dynamic_pointer_cast<V1RequestMessage>(m_context->getRequest()))
        request->setSensorId(sensorId);
    return *this;
}

Request& Request::expectingLength(int length)
{
    m_expectedLength = length;
    return *this;
}

void Request::bind()
{
    m_context->getRequest()->updateEndpoint(m_endpoint, m_expectedLength);
    m_bound = true;
}

namespace {

// Exchanges this thread is inside of.
thread_local int t_depth = 0;

} // namespace

IPromisePtr Request::queue()
{
    if (!m_bound)
        bind();
    // Taken before queuing: in synchronous mode the exchange is over, and the
    // context may be purged, by the time queueMessage returns.
    const PromisePtr promise = m_context->getPromise();
    {
        // Exchanges started inside another (a download's, or one the camera
        // runs after an exchange) leave the hook to the outermost one.
        struct Depth {
            Depth() { ++t_depth; }
            ~Depth() { --t_depth; }
        } depth;
        m_handler.queueMessage(m_context);
    }
    if (t_depth == 0) {
        m_comm.afterExchange();
    }
    return promise.get();
}

} // namespace kv
