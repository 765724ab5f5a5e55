#include "client/Await.h"

#include "client/Text.h"

#include <chrono>
#include <thread>

namespace kvclient {

namespace {

Outcome noPromise()
{
    Outcome outcome;
    outcome.error = "the library returned no result";
    outcome.code = kv::InvalidStatus;
    return outcome;
}

} // namespace

Outcome settle(kv::IPromisePtr promise)
{
    if (!promise)
        return noPromise();
    Outcome outcome;
    outcome.ok = promise->wait() == kv::IPromise::Complete;
    if (!outcome.ok) {
        const kv::EStatusCode code = promise->getAPIStatusCode();
        outcome.error = oneLine(textOf([promise](char* text, size_t& length) { promise->getLastError(text, length); }));
        if (outcome.error.empty())
            outcome.error = code == kv::Success ? "no answer" : kv::errors::getErrorString(code);
        outcome.code = code == kv::Success ? kv::InvalidStatus : code;
    }
    promise->release();
    return outcome;
}

Outcome settleWithin(kv::IPromisePtr promise, double timeout, const std::function<void()>& betweenLooks)
{
    if (!promise)
        return noPromise();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const kv::IPromise::Status state = promise->getStatus();
        if (state != kv::IPromise::Idle && state != kv::IPromise::Executing)
            return settle(promise);
        try {
            if (betweenLooks)
                betweenLooks();
        } catch (...) {
            promise->release();
            throw;
        }
        if (secondsSince(start) >= timeout) {
            promise->release();
            Outcome outcome;
            outcome.timedOut = true;
            outcome.code = kv::InvalidStatus;
            outcome.error = "no result within " + std::to_string(timeout) + " s";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string failureText(const std::string& what, const Outcome& outcome)
{
    return what + " failed: " + outcome.error;
}

} // namespace kvclient
