/*
 * Defaulted virtual destructor of the abstract header, body and footer factory.
 */
#include "protocol/frame/BaseBodyFactory.h"

namespace kv {

BaseBodyFactory::~BaseBodyFactory() = default;

} // namespace kv
