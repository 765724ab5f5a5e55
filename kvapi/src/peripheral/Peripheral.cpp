#include "peripheral/Peripheral.h"

#include "protocol/frame/Endpoint.h"
#include "transport/Comm.h"
#include "transport/MessageContext.h"
#include "transport/Promise.h"

#include <exception>
#include <utility>

namespace kv {

Peripheral::Peripheral(ICameraLink& camera, Comm& comm) : m_camera(camera), m_comm(comm) {}

Peripheral::~Peripheral() = default;

void Peripheral::setCamera(const ICameraLink&)
{
    // A camera is neither copied nor re-seated: the reference already names
    // the owner a copied component belongs to.
}

void Peripheral::setComm(const Comm&)
{
    // As setCamera: transports are not copyable.
}

Request Peripheral::request(IOHandler& handler, BodyType bodyType, MessagePriority priority, std::string label)
{
    return Request(handler, m_comm, m_camera.getEndpoint(), bodyType, priority, std::move(label));
}

void Peripheral::sendToComm(const std::shared_ptr<MessageContext>& context)
{
    if (!context)
        return;
    try {
        m_comm.sendMessage(context);
    } catch (const std::exception& e) {
        m_camera.log(logging::eERRORL1, e.what());
    }
}

bool Peripheral::isFromOwnCamera(const std::shared_ptr<Endpoint>& sender)
{
    const std::shared_ptr<Endpoint> endpoint = m_camera.getEndpoint();
    return endpoint && sender && endpoint->compare(sender);
}

IPromisePtr Peripheral::answeredFromCache()
{
    if (!m_comm.isDownloading())
        return nullptr;
    return Promise::Completed(IPromise::Complete, Success, "");
}

} // namespace kv
