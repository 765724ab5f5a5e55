/*
 * Constructs the abstract device address with its type; the initialised flag starts false.
 */
#include "protocol/frame/Endpoint.h"

namespace kv {

Endpoint::Endpoint(EEndpointType type) : m_type(type) {}

Endpoint::~Endpoint() = default;

} // namespace kv
