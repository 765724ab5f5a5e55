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
        context->setSent(true); // taken: the worker runs it
        m_actionProcessor.runOrQueue([this, context] { exchange(context); });
    } else {
        exchange(context);
    }
}

void FtdiComm::exchange(const MessageContextPtr& context)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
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
        return;
    }
    if (!frame) {
        failExchange(context, "Request: " + name + " - nothing to send");
        return;
    }
    const FT_HANDLE handle = endpoint->getFtdiHandle();
    const auto start = steady::now();
    uint32_t written = 0, transferred = 0;
    const FT_STATUS status = writeFrame(handle, frame, written, transferred);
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
        return;
    }
    context->setSent(true);
    if (promise)
        promise->setStatus(IPromise::Executing);
    if (!context->getHasResponse() || !context->getResponse()) {
        if (promise)
            promise->set_value("");
        return;
    }
    if (!logsRequestBeforeWriting())
        logRequest(context);
    receiveMessage(context);
}

void FtdiComm::receiveMessage(MessageContextPtr context)
{
    if (!isUsable())
        return;
    if (!context) {
        log(logging::eERRORL1, m_nullPacketText);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    try {
        if (!endpoint)
            throw std::runtime_error("Supplied invalid endpoint type (expected USB).");
        const FT_HANDLE handle = endpoint->getFtdiHandle();
        const bool hiSpeed = context->getUseHiSpeed();
        const auto start = steady::now();
        UsbFrameReader::read(
            context,
            [this, handle, hiSpeed](uint32_t length, char* destination) {
                return readSegment(handle, length, destination, hiSpeed);
            },
            [this, handle] { onHeaderFailure(handle); });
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
