#pragma once

#include <memory>

namespace kv {

class Endpoint;
class Message;
using EndpointPtr = std::shared_ptr<Endpoint>;
using MessagePtr = std::shared_ptr<Message>;

// What the log shows of one exchange. The transport's MessageContext is one;
// the log reads it through this door so that it needs nothing of the transport.
class ILoggedExchange {
public:
    virtual ~ILoggedExchange() = default;

    virtual MessagePtr getRequest() const = 0;
    virtual MessagePtr getResponse() const = 0;
    virtual EndpointPtr getEndpoint() const = 0;
};

using ILoggedExchangePtr = std::shared_ptr<const ILoggedExchange>;

} // namespace kv
