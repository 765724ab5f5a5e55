#include "Promises.h"

#include <thread>
#include <vector>

namespace kvpy {

namespace {

// Text and code of a promise that did not complete, then releases it.
[[noreturn]] void failWith(kv::IPromisePtr promise, const std::string& what)
{
    std::string text = textOf([promise](char* buffer, size_t& length) { promise->getLastError(buffer, length); });
    const kv::EStatusCode code = promise->getAPIStatusCode();
    promise->release();
    const kv::EStatusCode named = code == kv::Success ? kv::InvalidStatus : code;
    if (text.empty())
        text = code == kv::Success ? "no answer" : kv::errors::getErrorString(code);
    std::string line = text;
    for (auto& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    throw CameraError(what + " failed: " + line, named, text);
}

void requirePromise(kv::IPromisePtr promise, const std::string& what)
{
    if (!promise)
        throw CameraError(what + " failed: the library returned no result", kv::InvalidStatus,
                          "the library returned no result");
}

} // namespace

std::string textOf(const std::function<void(char*, size_t&)>& read, size_t capacity)
{
    std::vector<char> buffer(capacity + 1, '\0');
    size_t length = capacity;
    read(buffer.data(), length);
    std::string text(buffer.data(), length < capacity ? length : capacity);
    // Some texts are zero-filled past their end, or count their terminator.
    text = text.c_str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void await(kv::IPromisePtr promise, const std::string& what)
{
    requirePromise(promise, what);
    if (promise->wait() != kv::IPromise::Complete)
        failWith(promise, what);
    promise->release();
}

void awaitInterruptibly(kv::IPromisePtr promise, const std::string& what, double timeout,
                        const InterruptCheck& interrupted)
{
    requirePromise(promise, what);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const kv::IPromise::Status state = promise->getStatus();
        if (state != kv::IPromise::Idle && state != kv::IPromise::Executing)
            break;
        try {
            if (interrupted)
                interrupted();
        } catch (...) {
            promise->release();
            throw;
        }
        if (secondsSince(start) >= timeout) {
            promise->release();
            throw WaitTimeout(what + " did not finish within " + std::to_string(timeout) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    await(promise, what);
}

} // namespace kvpy
