#include "transport/Usb3Comm.h"

#include "logging/Logger.h"
#include "protocol/frame/Message.h"
#include "transport/Promise.h"
#include "transport/USB3CommError.h"
#include "transport/UsbFrameReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kv {

using namespace Consts::Usb3;

namespace {

using clock_t_ = std::chrono::steady_clock;

long long millisSince(clock_t_::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - start).count();
}

std::string handleText(FT_HANDLE handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    return text;
}

std::string hex(uint32_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

void failExchange(const MessageContextPtr& context, const std::string& text)
{
    context->setSent(true);
    if (const PromisePtr promise = context->getPromise())
        promise->set_exception(std::make_exception_ptr(std::runtime_error(text)));
}

} // namespace

void Usb3::GetDeviceList(DeviceInfoPtr& nodes, uint32_t& count, std::shared_ptr<D3XXAPI> lib)
{
    if (!lib || !lib->moduleLoaded())
        return;
    nodes.reset();
    count = 0;
    uint32_t listed = 0;
    if (lib->_FT_CreateDeviceInfoList(&listed) != FT_OK || listed == 0)
        return;
    listed = std::min(listed, Usb3Comm::c_maxDevices);
    DeviceInfoPtr list(new (std::nothrow) Usb3::DeviceInfoNode[listed]());
    if (!list)
        return;
    uint32_t filled = listed;
    if (lib->_FT_GetDeviceInfoList(list.get(), &filled) != FT_OK)
        return;
    nodes = list;
    count = std::min(filled, listed);
}

Usb3Comm::Usb3Comm(IOHandler* handler)
    : Comm(handler), m_pLib(std::make_shared<D3XXAPI>()), m_maxBufferSize(0), m_pScratch(IOBuffer::newBuffer(0))
{
}

Usb3Comm::~Usb3Comm()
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

void Usb3Comm::log(logging::ELogSeverity severity, const std::string& text, logging::EIndentLevel indent)
{
    const KVAPILoggerPtr logger = getLogger();
    if (logger && logger->isLogged(severity))
        logger->logMsg(severity, text, indent);
}

// --- devices ----------------------------------------------------------------

bool Usb3Comm::setPipeTimeouts(FT_HANDLE handle)
{
    const bool write = m_pLib->_FT_SetPipeTimeout(handle, c_writePipeUsr, c_writeTimeout) == FT_OK;
    m_pLib->_FT_SetPipeTimeout(handle, c_writePipeSys, c_writeTimeout);
    const bool read = m_pLib->_FT_SetPipeTimeout(handle, c_readPipeUsr, c_readTimeout) == FT_OK;
    m_pLib->_FT_SetPipeTimeout(handle, c_readPipeSys, c_readTimeout);
    return write && read;
}

bool Usb3Comm::initializeDevice(uint32_t index, FT_HANDLE& handle)
{
    FT_HANDLE opened = nullptr;
    if (m_pLib->_FT_Create(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), c_openByIndex, &opened) != FT_OK)
        return false;
    if (!setPipeTimeouts(opened)) {
        m_pLib->_FT_Close(opened);
        return false;
    }
    handle = opened;
    return true;
}

void Usb3Comm::openDevice(EndpointPtr endpoint)
{
    if (!endpoint)
        throw std::runtime_error("No device endpoint specified.");
    if (endpoint->getIsInitialized())
        return;
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!usb)
        throw std::runtime_error("Invalid endpoint supplied.");
    if (usb->getType() != USB3)
        throw std::runtime_error("Invalid endpoint type supplied.");
    if (usb->getSerial().empty())
        throw std::runtime_error("No device serial provided.");
    if (!isEnabled())
        throw std::runtime_error("FTD3XX library not loaded");
    uint32_t count = 0;
    m_pLib->_FT_CreateDeviceInfoList(&count);
    Usb3::TransferConf conf;
    std::memset(&conf, 0, sizeof conf);
    conf.wStructSize = sizeof conf;
    for (Usb3::PipeTransferConf& pipe : conf.pipe)
        pipe.dwStreamingSize = m_maxBufferSize.load();
    for (uint32_t fifo = 0; fifo < 4; ++fifo)
        m_pLib->_FT_SetTransferParams(&conf, fifo);
    std::string serial = usb->getSerial();
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = m_pLib->_FT_Create(&serial[0], c_openBySerialNumber, &handle);
    if (status != FT_OK)
        throw std::runtime_error("Failed to open device. Vendor Error=" + std::to_string(status));
    // The same bounds as discovery sets, so that no read waits for ever.
    setPipeTimeouts(handle);
    usb->setFtdiHandle(handle);
    usb->setIsInitialized(true);
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (std::find(m_ownedDevices.begin(), m_ownedDevices.end(), usb) == m_ownedDevices.end())
        m_ownedDevices.push_back(usb);
}

void Usb3Comm::closeDevice(EndpointPtr endpoint)
{
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!isEnabled() || !usb || usb->getType() != USB3 || !usb->getIsInitialized() ||
        usb->getFtdiHandle() == UsbEndpoint::noHandle())
        return;
    std::lock_guard<std::recursive_mutex> exchange(m_exchangeMutex);
    if (m_pLib->_FT_Close(usb->getFtdiHandle()) != FT_OK)
        return; // "Failed to close USB pipe": the endpoint stays as it was
    usb->setIsInitialized(false);
    usb->setFtdiHandle(UsbEndpoint::noHandle());
}

void Usb3Comm::restartDevice(const UsbEndpointPtr& endpoint)
{
    if (!endpoint || !isEnabled())
        return;
    std::lock_guard<std::recursive_mutex> exchange(m_exchangeMutex);
    m_pLib->_FT_Close(endpoint->getFtdiHandle());
    // The old handle is gone whatever follows.
    endpoint->setIsInitialized(false);
    endpoint->setFtdiHandle(UsbEndpoint::noHandle());
    std::string serial = endpoint->getSerial();
    FT_HANDLE handle = nullptr;
    if (m_pLib->_FT_Create(&serial[0], c_openBySerialNumber, &handle) != FT_OK)
        return;
    if (m_pLib->_FT_SetPipeTimeout(handle, c_writePipeUsr, c_writeTimeout) != FT_OK ||
        m_pLib->_FT_SetPipeTimeout(handle, c_readPipeUsr, c_readTimeout) != FT_OK) {
        m_pLib->_FT_Close(handle);
        return;
    }
    endpoint->setFtdiHandle(handle);
    endpoint->setIsInitialized(true);
}

void Usb3Comm::queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler)
{
    if (!isEnabled())
        return;
    try {
        Usb3::DeviceInfoPtr nodes;
        uint32_t count = 0;
        Usb3::GetDeviceList(nodes, count, m_pLib);
        log(logging::eDEBUG, "Found " + std::to_string(count) + " USB3 devices", logging::eIndent1);
        const auto expected = std::dynamic_pointer_cast<UsbEndpoint>(templ);
        for (uint32_t index = 0; nodes && index < count; ++index) {
            const Usb3::DeviceInfoNode& node = nodes[index];
            // Other vendors' devices are left alone: their ports are not cycled.
            if (!isD3XXVIDPID(node.ID)) {
                log(logging::eDEBUG, "Ignoring Device: " + hex(node.ID), logging::eIndent1);
                continue;
            }
            const char* const end = std::find(node.SerialNumber, node.SerialNumber + sizeof node.SerialNumber, '\0');
            const std::string serial(node.SerialNumber, end);
            log(logging::eDEBUG, "Trying Device: " + hex(node.ID) + ", with S/N: " + serial, logging::eIndent1);
            FT_HANDLE handle = nullptr;
            if (!initializeDevice(index, handle)) {
                log(logging::eDEBUG, "Failed to initialize device with S/N: " + serial, logging::eIndent1);
                continue;
            }
            log(logging::eDEBUG, "Successfully initialized device with S/N: " + serial, logging::eIndent1);
            auto endpoint = std::make_shared<UsbEndpoint>(index, expected ? expected->getExpectedLength() : 0,
                                                          handle, serial);
            endpoint->setType(USB3);
            endpoint->setIsInitialized(true);
            {
                std::lock_guard<std::mutex> lock(m_devicesMutex);
                m_openDevices.push_back(endpoint);
            }
            auto context = std::make_shared<MessageContext>(request, response, endpoint, High, handler,
                                                            "QueryCameras", true, false);
            sendMessage(context);
            if (const PromisePtr promise = context->getPromise()) {
                if (promise->wait() != IPromise::Complete)
                    log(logging::eDEBUG, "Failed to handshake device with S/N: " + serial, logging::eIndent1);
                promise->release();
            }
            closeDevice(endpoint);
        }
    } catch (const std::runtime_error&) {
        // The devices handled so far stay registered.
    }
}

// --- exchanges --------------------------------------------------------------

void Usb3Comm::sendMessage(MessageContextPtr context)
{
    if (!context || !isEnabled())
        return;
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    if (!endpoint || endpoint->getType() != USB3)
        throw std::runtime_error("Supplied invalid endpoint type (expected USB).");
    endpoint->setExpectedLength(roundUp4(endpoint->getExpectedLength()));
    logRequest(context);
    if (getAsyncIO()) {
        context->setSent(true); // taken: the worker runs it
        m_actionProcessor.runOrQueue([this, context] { exchange(context); });
    } else {
        exchange(context);
    }
}

void Usb3Comm::exchange(const MessageContextPtr& context)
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
    const uint32_t rounded = roundUp4(static_cast<uint32_t>(frame->length));
    std::vector<uint8_t> words(rounded, 0);
    std::copy(frame->data, frame->data + frame->length, words.begin());
    const auto start = clock_t_::now();
    uint32_t written = 0;
    const FT_STATUS status =
        m_pLib->_FT_WritePipe(handle, c_writePipeUsr, words.data(), rounded, &written, c_writeTimeout);
    const logging::ELogSeverity severity =
        request && request->getBodyType() == GetCameraStatus ? logging::eDEBUGV_EX : logging::eDEBUGV;
    log(severity, "Write Request: " + name + ". Execution Time: " + std::to_string(millisSince(start)) + " ms");
    if (logger && request)
        logger->logHeaderData(request->getHeader(), "Request Header:");
    if (status != FT_OK || written != rounded) {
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
    receiveMessage(context);
}

void Usb3Comm::receiveMessage(MessageContextPtr context)
{
    if (!isEnabled())
        return;
    if (!context) {
        log(logging::eERRORL1, "Packet is Null");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    try {
        if (!endpoint)
            throw std::runtime_error("Supplied invalid endpoint type (expected USB).");
        const FT_HANDLE handle = endpoint->getFtdiHandle();
        const bool hiSpeed = context->getUseHiSpeed();
        const auto start = clock_t_::now();
        UsbFrameReader::read(
            context,
            [this, handle, hiSpeed](uint32_t length, char* destination) {
                return ReceiveSegment(handle, length, destination, hiSpeed);
            },
            [this, handle] { m_pLib->_FT_CycleDevicePort(handle); });
        const MessagePtr response = context->getResponse();
        const KVAPILoggerPtr logger = getLogger();
        if (logger)
            logger->logHeaderData(response->getHeader(), "Response Header:");
        logResponse(context);
        const auto dispatched = clock_t_::now();
        updateHandlers(0, response, endpoint, context);
        if (logger) {
            logger->logRAWIO(logging::rawRX, context);
            const logging::ELogSeverity severity =
                response->getBodyType() == GetCameraStatus ? logging::eDEBUGV_EX : logging::eDEBUGV;
            const std::string name = KVAPILogger::messageBodyToString(response->getBodyType());
            log(severity, name + ": Read Time: " +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(dispatched - start)
                                                 .count()) +
                              " ms");
            log(severity, name + ": Update Handlers Time: " + std::to_string(millisSince(dispatched)) + " ms");
        }
    } catch (const USB3CommError& e) {
        if (e.getStatus() == FT_OTHER_ERROR)
            restartDevice(endpoint);
        if (const PromisePtr promise = context->getPromise())
            promise->set_exception(std::current_exception());
        if (const KVAPILoggerPtr logger = getLogger())
            logger->logMsg(std::current_exception(), context);
    } catch (const std::exception&) {
        if (const PromisePtr promise = context->getPromise())
            promise->set_exception(std::current_exception());
        if (const KVAPILoggerPtr logger = getLogger())
            logger->logMsg(std::current_exception(), context);
    }
}

bool Usb3Comm::ReceiveSegment(FT_HANDLE handle, uint32_t length, char* destination, bool)
{
    const uint32_t rounded = roundUp4(length);
    if (m_pScratch->length < rounded)
        m_pScratch = IOBuffer::newBuffer(rounded);
    uint32_t read = 0;
    const FT_STATUS status = m_pLib->_FT_ReadPipe(handle, c_readPipeUsr, reinterpret_cast<uint8_t*>(m_pScratch->data),
                                                  rounded, &read, c_readTimeout);
    if (status != FT_OK)
        log(logging::eERRORL1, "Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
    if (status == FT_OTHER_ERROR)
        throw USB3CommError(status, false);
    if (status != FT_OK && status != FT_TIMEOUT)
        return false;
    // The count comes from the library: never past what was asked. A segment
    // that came up short is no segment.
    read = std::min(read, rounded);
    if (read < length) {
        if (status == FT_OK)
            log(logging::eERRORL1, "USB3 Receive error: " + std::to_string(read) + " of " +
                                       std::to_string(length) + " bytes arrived");
        return false;
    }
    std::memcpy(destination, m_pScratch->data, length);
    return true;
}

void Usb3Comm::readRaw(EndpointPtr endpoint, unsigned char* buffer, size_t& length)
{
    if (!isEnabled())
        throw std::runtime_error("USB3 Comm is not open for I/O");
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!usb || !usb->getIsInitialized() || usb->getFtdiHandle() == UsbEndpoint::noHandle())
        throw std::runtime_error("Invalid USB3 handle passed in");
    if (length > UINT32_MAX - 3)
        throw std::runtime_error("Raw read of " + std::to_string(length) + " bytes is too long");
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const uint32_t wanted = static_cast<uint32_t>(length);
    const uint32_t rounded = roundUp4(wanted);
    uint32_t read = 0;
    const FT_STATUS status =
        m_pLib->_FT_ReadPipe(usb->getFtdiHandle(), c_readPipeUsr, buffer, rounded, &read, c_readTimeout);
    read = std::min(read, rounded);
    if (status != FT_OK) {
        log(logging::eERRORL1, "Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
        if (status == FT_OTHER_ERROR) {
            restartDevice(usb);
            throw USB3CommError(status, false);
        }
        if (status != FT_TIMEOUT)
            throw std::runtime_error("Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
    }
    length = read;
    if (read < wanted)
        throw std::runtime_error("Short read from the USB3 pipe: " + std::to_string(read) + " of " +
                                 std::to_string(wanted) + " bytes");
}

} // namespace kv
