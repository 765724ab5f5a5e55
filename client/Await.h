#pragma once

// Waiting for the library's promises: every exchange with a camera ends in one.

#include <kvapi/kvapi.h>

#include <functional>
#include <string>

namespace kvclient {

// How a promise ended.
struct Outcome {
    bool ok = false;
    bool timedOut = false;                 // the wait of settleWithin ran out first
    std::string error;                     // one line; empty when ok
    kv::EStatusCode code = kv::Success;    // the camera's status, InvalidStatus where it named none
    explicit operator bool() const { return ok; }
};

// Waits for the promise, reads why it failed (if it did) and releases it. A
// null promise is a failure: "the library returned no result".
Outcome settle(kv::IPromisePtr promise);

// The same, giving up after `timeout` seconds (timedOut) and calling
// `betweenLooks` every few milliseconds while it waits; what that throws ends
// the wait. The promise is released on every way out.
Outcome settleWithin(kv::IPromisePtr promise, double timeout, const std::function<void()>& betweenLooks);

// "<what> failed: <why>", the one way every program words a failed exchange.
std::string failureText(const std::string& what, const Outcome& outcome);

} // namespace kvclient
