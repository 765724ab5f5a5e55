#include "Promises.h"

#include "client/Await.h"

namespace kvpy {

namespace {

void raiseFor(const kvclient::Outcome& outcome, const std::string& what)
{
    if (!outcome)
        throw CameraError(kvclient::failureText(what, outcome), outcome.code, outcome.error);
}

} // namespace

void await(kv::IPromisePtr promise, const std::string& what)
{
    raiseFor(kvclient::settle(promise), what);
}

void awaitInterruptibly(kv::IPromisePtr promise, const std::string& what, double timeout,
                        const InterruptCheck& interrupted)
{
    const kvclient::Outcome outcome = kvclient::settleWithin(promise, timeout, interrupted);
    if (outcome.timedOut)
        throw WaitTimeout(what + " did not finish within " + std::to_string(timeout) + " s");
    raiseFor(outcome, what);
}

} // namespace kvpy
