#pragma once

#include "protocol/frame/BaseBodyFactory.h"

namespace kv {

// Knows every body class of the protocol; messages build their parts through it.
class V1BodyFactory : public BaseBodyFactory {
public:
    BaseHeaderPtr generateHeader(HeaderType type) const override;
    BaseBodyPtr generateBody(HeaderType headerType, BodyType bodyType) const override;
    BaseFooterPtr generateFooter(FooterType type) const override;

    // The body of a request / a response of that type, with its default content.
    BaseBodyPtr generateRequestBody(BodyType bodyType) const;
    BaseBodyPtr generateResponseBody(BodyType bodyType) const;
};

} // namespace kv
