#pragma once

#include "peripheral/ICameraLink.h"
#include "peripheral/Request.h"

#include <memory>
#include <string>

namespace kv {

class Comm;
class Endpoint;
class IOHandler;
class MessageContext;

// Base of the camera's components (sensors, cooler, filter wheel, adaptive
// optics): the owning camera and its transport. Both are references the
// component does not own; the camera outlives its components, and neither
// reference changes after construction.
class Peripheral {
public:
    Peripheral(ICameraLink& camera, Comm& comm);
    virtual ~Peripheral();

    ICameraLink& getCamera() { return m_camera; }
    Comm& getComm() { return m_comm; }
    // Assign through the references; used only when a component is copied.
    void setCamera(const ICameraLink& camera);
    void setComm(const Comm& comm);

protected:
    // A request of `handler` (the component itself) to the owning camera.
    Request request(IOHandler& handler, BodyType bodyType, MessagePriority priority, std::string label);
    // Hands a component's next exchange to the transport. A failure there is
    // logged; the exchange itself ends through its promise.
    void sendToComm(const std::shared_ptr<MessageContext>& context);
    // True when an answer comes from the owning camera's endpoint.
    bool isFromOwnCamera(const std::shared_ptr<Endpoint>& sender);
    // While a download holds the link a status read is not sent: it answers
    // at once with a completed promise, and the getters keep what was last
    // read. Null when no download runs.
    IPromisePtr answeredFromCache();

    ICameraLink& m_camera;
    Comm& m_comm;
};

} // namespace kv
