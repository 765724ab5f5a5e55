// Datagrams as the UDP transport receives them: parsePacket must never read
// past the bytes received, whatever the header announces, and a datagram it
// accepts must leave a response that answers the request. The receive thread
// offers each datagram to the requests sent during a download first: one is
// taken only when it is a response of the kind waited for.

#include "protocol/V1Message.h"
#include "transport/MessageContext.h"
#include "protocol/frame/NetEndpoint.h"
#include "transport/AnswerRouter.h"
#include "transport/UDPComm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A transport of its own for each input: nothing builds up from one to the next.
    UDPComm comm;
    const auto endpoint = std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0);
    // The request's body type is chosen by the datagram itself, half of the
    // time, so that both matching and foreign answers are explored.
    const BodyType expected =
        size > 1 && (data[0] & 1) ? static_cast<BodyType>(data[1]) : static_cast<BodyType>(size % LastBodyType);
    auto request = std::make_shared<V1RequestMessage>(expected, V1None);
    auto response = std::make_shared<V1ResponseMessage>(expected, V1None);
    auto context = std::make_shared<MessageContext>(request, response, endpoint, Medium, nullptr, "fuzz");

    AnswerRouter router;
    const AnswerRouter::Ticket ticket = router.expect(static_cast<uint8_t>(expected), 0);
    if (router.offer(data, size)) {
        const IOBufferPtr taken = router.take(ticket);
        if (!taken || taken->length != size || size < 10 || data[0] != Cmd || data[1] != expected ||
            data[2] != V1Response || data[5] != 0 || router.waiting())
            __builtin_trap();
    } else if (!router.waiting() || router.take(ticket)) {
        __builtin_trap();
    }

    // Exactly the bytes received: a read past them is caught by the sanitizer.
    const IOBufferPtr datagram = IOBuffer::newBuffer(reinterpret_cast<const char*>(data), size);
    if (comm.parsePacket(context, datagram)) {
        const BaseHeaderPtr& header = response->getHeader();
        if (!header || header->getHeaderType() != V1Response || header->getBodyType() != expected ||
            response->isMalformed() || header->getBufferLength() + header->getBodyLength() > size) {
            __builtin_trap();
        }
        (void)response->validate();
        (void)response->getStatusCode();
        (void)response->getBuffer();
    }
    return 0;
}
