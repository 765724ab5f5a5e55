/*
 * Holds what every message body shares: its SOH and body type and the protocol version used to
 * pick a layout.
 */
#include "protocol/frame/BaseBody.h"

namespace kv {
namespace V1 {

BaseBody::BaseBody(SohType sohType, BodyType bodyType) : m_sohType(sohType), m_bodyType(bodyType) {}

BaseBody::~BaseBody() = default;

std::string BaseBody::getMessageDataString() const
{
    // Returned by bodies that do not override the rendering.
    return "No Data";
}

void BaseBody::adoptReadSettings(const BaseBody& previous)
{
    // Only the protocol version is carried over here; the types stay those of the new body.
    m_firmwareVersion = previous.m_firmwareVersion;
}

} // namespace V1
} // namespace kv
