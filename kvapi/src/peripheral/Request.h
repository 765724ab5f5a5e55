#pragma once

#include <kvapi/kvapi.h>

#include "protocol/frame/FrameTypes.h"
#include "protocol/frame/Message.h"
#include "transport/MessageContext.h"

#include <memory>
#include <string>

namespace kv {

class Comm;
class IOHandler;

// The one way the camera and its components ask the camera something. It holds
// a request and a pre-typed response of one body type in a context for the
// asking handler, on the transport's footer type, addressed to the camera's
// endpoint. The caller fills the request body; queue() binds the request to
// the endpoint, queues the context on the handler and returns its promise.
class Request {
public:
    // The response length a USB read waits for follows from the body type.
    static constexpr int c_lengthOfBodyType = -1;

    // `handler` is not owned: it is the component asking and outlives the exchange.
    Request(IOHandler& handler, Comm& comm, EndpointPtr endpoint, BodyType bodyType,
            MessagePriority priority, std::string label);

    // A sensor's request names the sensor in its header.
    Request& forSensor(unsigned sensorId);
    // Answers whose length the body type does not fix are read as they come.
    Request& expectingLength(int length);

    Message& message() const { return *m_context->getRequest(); }
    template <class T>
    std::shared_ptr<T> body() const
    {
        return m_context->getRequest()->getTypedBody<T>();
    }
    const MessageContextPtr& context() const { return m_context; }
    const EndpointPtr& endpoint() const { return m_endpoint; }

    // Header lengths, sequence number and checksum for the endpoint; queue()
    // does it when the caller has not.
    void bind();
    IPromisePtr queue();

private:
    IOHandler& m_handler;
    Comm& m_comm; // not owned: the camera's transport outlives its exchanges
    EndpointPtr m_endpoint;
    MessageContextPtr m_context;
    int m_expectedLength = c_lengthOfBodyType;
    bool m_bound = false;
};

} // namespace kv
