#include "transport/FtdiComm.h"

#include "logging/Logger.h"
#include "protocol/frame/Message.h"
#include "transport/Promise.h"
#include "transport/UsbFrameReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kv {

namespace {

using steady = std::chrono::steady_clock;

void failExchange(const MessageContextPtr& context, const std::string& text)
{
    context->setSent(true);
    if (const PromisePtr promise = context->getPromise())
        promise->set_exception(std::make_exception_ptr(std::runtime_error(text)));
}

logging::ELogSeverity timingSeverity(const MessagePtr& message)
{
    return message && message->getBodyType() == GetCameraStatus ? logging::eDEBUGV_EX : logging::eDEBUGV;
}

} // namespace

FtdiComm::FtdiComm(IOHandler* handler, EEndpointType type, const char* nullPacketText)
    : Comm(handler), m_type(type), m_nullPacketText(nullPacketText)
{
}

FtdiComm::~FtdiComm()
{
    m_actionProcessor.shutdown();
}

void FtdiComm::shutdown()
{
    m_aborted.store(true);
    m_actionProcessor.shutdown();
    std::vector<EndpointPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        all = m_openDevices;
        all.insert(all.end(), m_ownedDevices.begin(), m_ownedDevices.end());
    }
    for (const EndpointPtr& endpoint : all)
        closeDevice(endpoint);
}

void FtdiComm::log(logging::ELogSeverity severity, const std::string& text, logging::EIndentLevel indent)
{
    const KVAPILoggerPtr logger = getLogger();
    if (logger && logger->isLogged(severity))
        logger->logMsg(severity, text, indent);
}

long long FtdiComm::millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
}

std::string FtdiComm::handleText(FT_HANDLE handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    return text;
}

void FtdiComm::adopt(const UsbEndpointPtr& endpoint)
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (std::find(m_ownedDevices.begin(), m_ownedDevices.end(), endpoint) == m_ownedDevices.end())
        m_ownedDevices.push_back(endpoint);
}

void FtdiComm::rememberFound(const EndpointPtr& endpoint)
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    m_openDevices.push_back(endpoint);
}

void FtdiComm::sendMessage(MessageContextPtr context)
{
    if (!context || !isUsable())
        return;
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    if (!endpoint || endpoint->getType() != m_type)
        throw std::runtime_error("Supplied invalid endpoint type (expected USB).");
    prepare(context);
    if (logsRequestBeforeWriting())
        logRequest(context);
    if (getAsyncIO()) {
        // The worker is busy with the download: the request goes out now.
        if (isDownloading() && mayGoAside(context) && !m_actionProcessor.isWorkerThread() && !holdsStream()) {
            sendAside(context);
            return;
        }
        context->setSent(true); // taken: the worker runs it
        m_actionProcessor.runOrQueue([this, context] { exchange(context); });
        return;
    }
    std::unique_lock<std::recursive_timed_mutex> stream(m_exchangeMutex, std::defer_lock);
    while (!stream.try_lock()) {
        // A download holds the stream until its image is complete.
        if (isDownloading() && mayGoAside(context)) {
            sendAside(context);
            return;
        }
        if (stream.try_lock_for(c_lockSlice))
            break;
    }
    exchange(context);
}

bool FtdiComm::holdsStream()
{
    std::unique_lock<std::recursive_timed_mutex> stream(m_exchangeMutex, std::try_to_lock);
    return stream.owns_lock();
}

bool FtdiComm::writeRequest(const MessageContextPtr& context, bool between)
{
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    const PromisePtr promise = context->getPromise();
    const KVAPILoggerPtr logger = getLogger();
    if (logger)
        logger->logRAWIO(logging::rawTX, context);
    if (promise)
        promise->setStatus(IPromise::Executing);
    const MessagePtr request = context->getRequest();
    const IOBufferPtr frame = context->getBuffer();
    const std::string name = KVAPILogger::messageBodyToString(request ? request->getBodyType() : InvalidBody);
    if (!endpoint || !endpoint->getIsInitialized() || endpoint->getFtdiHandle() == UsbEndpoint::noHandle()) {
        failExchange(context, "Request: " + name + " - the USB device is not open");
        return false;
    }
    if (!frame) {
        failExchange(context, "Request: " + name + " - nothing to send");
        return false;
    }
    const FT_HANDLE handle = endpoint->getFtdiHandle();
    const auto start = steady::now();
    uint32_t written = 0, transferred = 0;
    FT_STATUS status = 0;
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        status = between ? writeBetween(handle, frame, written, transferred)
                         : writeFrame(handle, frame, written, transferred);
    }
    log(timingSeverity(request),
        "Write Request: " + name + ". Execution Time: " + std::to_string(millisSince(start)) + " ms");
    if (logger && request)
        logger->logHeaderData(request->getHeader(), "Request Header:");
    if (status != 0 || written != transferred) {
        // Failed at once: a device that is gone must not cost every request a
        // full promise time-out.
        const std::string text = "Request: " + name + " - Could not send message via USB to device with handle=" +
                                 handleText(handle) + ", sent/expected=" + std::to_string(written) + "/" +
                                 std::to_string(frame->length) + ", FT_ERROR=" + std::to_string(status);
        log(logging::eERRORL1, text);
        failExchange(context, text);
        return false;
    }
    context->setSent(true);
    if (promise)
        promise->setStatus(IPromise::Executing);
    if (!context->getHasResponse() || !context->getResponse()) {
        if (promise)
            promise->set_value("");
        return false;
    }
    if (!logsRequestBeforeWriting())
        logRequest(context);
    return true;
}

void FtdiComm::exchange(const MessageContextPtr& context)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_exchangeMutex);
    if (writeRequest(context, false))
        receiveMessage(context);
}

void FtdiComm::sendAside(const MessageContextPtr& context)
{
    const MessagePtr request = context->getRequest();
    const IOBufferPtr frame = context->getBuffer();
    const bool answered = context->getHasResponse() && context->getResponse();
    // Registered before the write, so that the reader cannot pass the answer by.
    const AnswerRouter::Ticket ticket =
        answered && request && frame && frame->length > 4
            ? m_router.expect(static_cast<uint8_t>(request->getBodyType()), static_cast<uint8_t>(frame->data[4]))
            : 0;
    if (!writeRequest(context, true)) {
        m_router.cancel(ticket);
        return;
    }
    if (getAsyncIO() && !m_actionProcessor.isWorkerThread()) {
        m_actionProcessor.queueAction([this, context, ticket] { collectAside(context, ticket); });
        return;
    }
    collectAside(context, ticket);
}

void FtdiComm::collectAside(const MessageContextPtr& context, AnswerRouter::Ticket ticket)
{
    const PromisePtr promise = context->getPromise();
    for (;;) {
        IOBufferPtr answer = m_router.wait(ticket, steady::now() + c_lockSlice);
        std::unique_lock<std::recursive_timed_mutex> stream(m_exchangeMutex, std::defer_lock);
        if (!answer && !getAborted() && stream.try_lock()) {
            // Nobody else reads the stream now: what is still on its way is ours to read.
            answer = m_router.take(ticket);
            if (!answer) {
                m_router.cancel(ticket);
                receiveMessage(context);
                return;
            }
        }
        if (answer) {
            const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
            try {
                UsbFrameReader::adopt(context, answer);
                logResponse(context);
                updateHandlers(0, context->getResponse(), endpoint, context);
            } catch (const std::exception&) {
                if (promise)
                    promise->set_exception(std::current_exception());
            }
            return;
        }
        if (getAborted()) {
            m_router.cancel(ticket);
            return;
        }
        // The download's image keeps the answer behind it: the waiter's clock starts over.
        if (promise)
            promise->update();
    }
}

void FtdiComm::receiveMessage(MessageContextPtr context)
{
    if (!isUsable())
        return;
    if (!context) {
        log(logging::eERRORL1, m_nullPacketText);
        return;
    }
    std::lock_guard<std::recursive_timed_mutex> lock(m_exchangeMutex);
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    try {
        if (!endpoint)
            throw std::runtime_error("Supplied invalid endpoint type (expected USB).");
        const FT_HANDLE handle = endpoint->getFtdiHandle();
        const bool hiSpeed = context->getUseHiSpeed();
        const auto start = steady::now();
        // Answers to requests sent aside come first, when they are between the frames.
        while (!UsbFrameReader::read(
            context,
            [this, handle, hiSpeed](uint32_t length, char* destination) {
                return readSegment(handle, length, destination, hiSpeed);
            },
            [this, handle] { onHeaderFailure(handle); }, &m_router)) {
        }
        const MessagePtr response = context->getResponse();
        const KVAPILoggerPtr logger = getLogger();
        if (logger)
            logger->logHeaderData(response->getHeader(), "Response Header:");
        logResponse(context);
        const auto dispatched = steady::now();
        updateHandlers(0, response, endpoint, context);
        if (logger) {
            logger->logRAWIO(logging::rawRX, context);
            const std::string name = KVAPILogger::messageBodyToString(response->getBodyType());
            const auto readMs = std::chrono::duration_cast<std::chrono::milliseconds>(dispatched - start).count();
            log(timingSeverity(response), name + ": Read Time: " + std::to_string(readMs) + " ms");
            log(timingSeverity(response),
                name + ": Update Handlers Time: " + std::to_string(millisSince(dispatched)) + " ms");
        }
    } catch (const std::exception& e) {
        recover(e, endpoint);
        if (const PromisePtr promise = context->getPromise())
            promise->set_exception(std::current_exception());
        if (const KVAPILoggerPtr logger = getLogger())
            logger->logMsg(std::current_exception(), context);
    }
}

} // namespace kv
