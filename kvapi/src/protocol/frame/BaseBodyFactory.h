#pragma once

#include "protocol/frame/BaseBody.h"
#include "protocol/frame/FooterBody.h"
#include "protocol/frame/FrameTypes.h"
#include "protocol/frame/HeaderBody.h"

namespace kv {

// Creates the header, body and footer objects for the frame's type codes.
// Every generator returns an empty pointer for a code it has no class for.
class BaseBodyFactory {
public:
    virtual ~BaseBodyFactory();

    virtual BaseHeaderPtr generateHeader(HeaderType type) const = 0;
    virtual BaseBodyPtr generateBody(HeaderType headerType, BodyType bodyType) const = 0;
    virtual BaseFooterPtr generateFooter(FooterType type) const = 0;
};

} // namespace kv
