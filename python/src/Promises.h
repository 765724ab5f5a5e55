#pragma once

// Waiting for the library's promises. Every wait here may last seconds: the
// callers run it with Python's lock released.

#include "Errors.h"

#include "client/Text.h"

#include <kvapi/kvapi.h>

#include <functional>
#include <string>

namespace kvpy {

using kvclient::sameTextIgnoringCase;
using kvclient::secondsSince;
using kvclient::textOf;

// Asked between steps of a long wait; throws to end the wait (Ctrl-C).
using InterruptCheck = std::function<void()>;

// Waits for the promise and releases it; a CameraError naming `what`, the
// status code and the library's text when it did not complete.
void await(kv::IPromisePtr promise, const std::string& what);

// The same, asking `interrupted` every few milliseconds and giving up after
// `timeout` seconds (WaitTimeout); the promise is released on every way out.
void awaitInterruptibly(kv::IPromisePtr promise, const std::string& what, double timeout,
                        const InterruptCheck& interrupted);

} // namespace kvpy
