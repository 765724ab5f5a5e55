/*
 * Drives cameras through the D3XX USB3 library: it lists devices, opens them by index or serial
 * with bounded pipe time-outs, sends each found device the query handshake, writes frames padded
 * to whole words and reads segments and raw frames. Calls that touch a device handle take the
 * recursive m_exchangeMutex, so exchanges and restarts on one object do not interleave. A status
 * of FT_OTHER_ERROR leads to restartDevice(), which closes the handle and opens the device again
 * by serial. While a download reads frame headers, answers m_router awaits are taken out of the
 * stream and handed to it.
 */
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

// Lowercase hex digits with no prefix: 255 gives "ff".
std::string hex(uint32_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

} // namespace

// Without a loaded library, nodes and count are left as the caller passed them.
void Usb3::GetDeviceList(DeviceInfoPtr& nodes, uint32_t& count, std::shared_ptr<D3XXAPI> lib)
{
    if (!lib || !lib->moduleLoaded())
        return;
    nodes = FtdiComm::listDevices<DeviceInfoNode>(*lib, Usb3Comm::c_maxDevices, count);
}

// The scratch buffer starts empty; ReceiveSegment() replaces it with a larger one when a read
// needs more.
Usb3Comm::Usb3Comm(IOHandler* handler)
    : FtdiComm(handler, USB3, "Packet is Null"), m_pLib(std::make_shared<D3XXAPI>()), m_maxBufferSize(0),
      m_pScratch(IOBuffer::newBuffer(0))
{
}

Usb3Comm::~Usb3Comm()
{
    shutdown();
}

// --- devices ----------------------------------------------------------------

bool Usb3Comm::setPipeTimeouts(FT_HANDLE handle)
{
    // Only the user pipes' results decide the answer; the system pipes get the same time-outs, but
    // a failure there is ignored.
    const bool write = m_pLib->_FT_SetPipeTimeout(handle, c_writePipeUsr, c_writeTimeout) == FT_OK;
    m_pLib->_FT_SetPipeTimeout(handle, c_writePipeSys, c_writeTimeout);
    const bool read = m_pLib->_FT_SetPipeTimeout(handle, c_readPipeUsr, c_readTimeout) == FT_OK;
    m_pLib->_FT_SetPipeTimeout(handle, c_readPipeSys, c_readTimeout);
    return write && read;
}

bool Usb3Comm::initializeDevice(uint32_t index, FT_HANDLE& handle)
{
    FT_HANDLE opened = nullptr;
    // The library's open-by-index call takes the index cast to a pointer. The handle reaches the
    // caller only once its time-outs are set; otherwise it is closed here, so nothing stays open.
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
    std::lock_guard<std::recursive_timed_mutex> exchange(m_exchangeMutex);
    uint32_t count = 0;
    // Refreshes the library's device list before opening; its result is not checked.
    m_pLib->_FT_CreateDeviceInfoList(&count);
    Usb3::TransferConf conf;
    // The whole structure is zeroed, so every field other than the size and each pipe's streaming
    // size keeps zero, and the same settings go to all four FIFOs.
    std::memset(&conf, 0, sizeof conf);
    conf.wStructSize = sizeof conf;
    for (Usb3::PipeTransferConf& pipe : conf.pipe)
        pipe.dwStreamingSize = m_maxBufferSize.load();
    for (uint32_t fifo = 0; fifo < 4; ++fifo)
        m_pLib->_FT_SetTransferParams(&conf, fifo);
    std::string serial = usb->getSerial();
    FT_HANDLE handle = nullptr;
    // A local copy of the serial is what the library receives.
    const FT_STATUS status = m_pLib->_FT_Create(&serial[0], c_openBySerialNumber, &handle);
    if (status != FT_OK)
        throw std::runtime_error("Failed to open device. Vendor Error=" + std::to_string(status));
    // The same bounds as discovery sets, so that no read waits for ever.
    setPipeTimeouts(handle);
    usb->setFtdiHandle(handle);
    usb->setIsInitialized(true);
    adopt(usb);
}

void Usb3Comm::closeDevice(EndpointPtr endpoint)
{
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!isEnabled() || !usb || usb->getType() != USB3 || !usb->getIsInitialized() ||
        usb->getFtdiHandle() == UsbEndpoint::noHandle())
        return;
    std::lock_guard<std::recursive_timed_mutex> exchange(m_exchangeMutex);
    // When closing fails the handle and initialized flag stay set, so a later closeDevice() tries
    // again.
    if (m_pLib->_FT_Close(usb->getFtdiHandle()) != FT_OK)
        return; // "Failed to close USB pipe": the endpoint stays as it was
    usb->setIsInitialized(false);
    usb->setFtdiHandle(UsbEndpoint::noHandle());
}

void Usb3Comm::restartDevice(const UsbEndpointPtr& endpoint)
{
    if (!endpoint || !isEnabled())
        return;
    std::lock_guard<std::recursive_timed_mutex> exchange(m_exchangeMutex);
    // The close result is ignored: the endpoint is marked closed whether or not the library
    // succeeded.
    m_pLib->_FT_Close(endpoint->getFtdiHandle());
    // The old handle is gone whatever follows.
    endpoint->setIsInitialized(false);
    endpoint->setFtdiHandle(UsbEndpoint::noHandle());
    std::string serial = endpoint->getSerial();
    FT_HANDLE handle = nullptr;
    if (m_pLib->_FT_Create(&serial[0], c_openBySerialNumber, &handle) != FT_OK)
        return;
    // Unlike setPipeTimeouts(), only the user pipes are set here. On failure the new handle is
    // closed and the endpoint stays uninitialized with no handle.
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
        // A null node list skips the loop. Each matching device is opened, handshaked and closed
        // again in turn, so after the query no handle stays open; rememberFound() keeps the
        // endpoint.
        for (uint32_t index = 0; nodes && index < count; ++index) {
            const Usb3::DeviceInfoNode& node = nodes[index];
            // Other vendors' devices are left alone: their ports are not cycled.
            if (!isD3XXVIDPID(node.ID)) {
                log(logging::eDEBUG, "Ignoring Device: " + hex(node.ID), logging::eIndent1);
                continue;
            }
            const std::string serial = nodeText(node.SerialNumber);
            log(logging::eDEBUG, "Trying Device: " + hex(node.ID) + ", with S/N: " + serial, logging::eIndent1);
            FT_HANDLE handle = nullptr;
            if (!initializeDevice(index, handle)) {
                log(logging::eDEBUG, "Failed to initialize device with S/N: " + serial, logging::eIndent1);
                continue;
            }
            log(logging::eDEBUG, "Successfully initialized device with S/N: " + serial, logging::eIndent1);
            // The expected length comes from the template endpoint when it is a UsbEndpoint,
            // otherwise 0.
            auto endpoint = std::make_shared<UsbEndpoint>(index, expected ? expected->getExpectedLength() : 0,
                                                          handle, serial);
            endpoint->setType(USB3);
            endpoint->setIsInitialized(true);
            rememberFound(endpoint);
            auto context = std::make_shared<MessageContext>(request, response, endpoint, High, handler,
                                                            "QueryCameras", true, false);
            sendMessage(context);
            if (const PromisePtr promise = context->getPromise()) {
                // Any outcome other than Complete is only logged, and the promise is released
                // either way.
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

void Usb3Comm::prepare(const MessageContextPtr& context)
{
    const auto endpoint = std::dynamic_pointer_cast<UsbEndpoint>(context->getEndpoint());
    // Reads are made in whole words: an expected length of 10 becomes 12.
    endpoint->setExpectedLength(roundUp4(endpoint->getExpectedLength()));
}

FT_STATUS Usb3Comm::writeFrame(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written, uint32_t& transferred)
{
    // Whole words: the frame padded with zeros.
    transferred = roundUp4(static_cast<uint32_t>(frame->length));
    // A 10-byte frame goes out as 12 bytes, the last two zero; written reports what the library
    // actually took.
    std::vector<uint8_t> words(transferred, 0);
    std::copy(frame->data, frame->data + frame->length, words.begin());
    return m_pLib->_FT_WritePipe(handle, c_writePipeUsr, words.data(), transferred, &written, c_writeTimeout);
}

void Usb3Comm::recover(const std::exception& error, const UsbEndpointPtr& endpoint)
{
    // Only a USB3CommError with FT_OTHER_ERROR restarts the device; any other error leaves it as
    // it is.
    const auto* failure = dynamic_cast<const USB3CommError*>(&error);
    if (failure != nullptr && failure->getStatus() == FT_OTHER_ERROR)
        restartDevice(endpoint);
}

bool Usb3Comm::ReceiveSegment(FT_HANDLE handle, uint32_t length, char* destination, bool)
{
    // The read goes into the scratch buffer at the rounded size and only `length` bytes are
    // copied, so the destination needs no padding: a 6-byte segment reads 8 and copies 6. The
    // scratch buffer only grows.
    const uint32_t rounded = roundUp4(length);
    if (m_pScratch->length < rounded)
        m_pScratch = IOBuffer::newBuffer(rounded);
    uint32_t read = 0;
    const FT_STATUS status = m_pLib->_FT_ReadPipe(handle, c_readPipeUsr, reinterpret_cast<uint8_t*>(m_pScratch->data),
                                                  rounded, &read, c_readTimeout);
    if (status != FT_OK)
        log(logging::eERRORL1, "Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
    // Thrown with retry false; recover() sees this status and restarts the device.
    if (status == FT_OTHER_ERROR)
        throw USB3CommError(status, false);
    // A time-out goes on to the count check, so a segment that arrived in full before the time-out
    // still succeeds.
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

bool Usb3Comm::isAnswerAside(const unsigned char* header)
{
    // An answer aside is a V1 response command that is not a frame request, read while the router
    // waits, and whose byte 1 and byte 5 the router expects.
    return m_router.waiting() && header[0] == Cmd && header[2] == V1Response && header[1] != GetFrameRequest &&
           m_router.expects(header[1], header[5]);
}

void Usb3Comm::takeAnswerAside(FT_HANDLE handle, const unsigned char* header)
{
    // The body length is little-endian in bytes 6 to 9: bytes 10 00 00 00 give 16.
    const uint32_t body = uint32_t(header[6]) | uint32_t(header[7]) << 8 | uint32_t(header[8]) << 16 |
                          uint32_t(header[9]) << 24;
    // Checked before allocating, so a corrupt header cannot ask for an unbounded buffer.
    if (body > UsbFrameReader::c_minBodyLimit)
        throw std::runtime_error("Response body of " + std::to_string(body) + " bytes exceeds the " +
                                 std::to_string(UsbFrameReader::c_minBodyLimit) + " expected");
    const IOBufferPtr frame = IOBuffer::newBuffer(c_headerLength + body);
    std::copy(header, header + c_headerLength, reinterpret_cast<unsigned char*>(frame->data));
    if (body > 0 && !ReceiveSegment(handle, body, frame->data + c_headerLength, false))
        throw std::runtime_error("Failed to retrieve body");
    // The router receives header and body as one frame.
    m_router.offer(reinterpret_cast<const uint8_t*>(frame->data), frame->length);
}

void Usb3Comm::readRaw(EndpointPtr endpoint, unsigned char* buffer, size_t& length)
{
    if (!isEnabled())
        throw std::runtime_error("USB3 Comm is not open for I/O");
    std::lock_guard<std::recursive_timed_mutex> lock(m_exchangeMutex);
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!usb || !usb->getIsInitialized() || usb->getFtdiHandle() == UsbEndpoint::noHandle())
        throw std::runtime_error("Invalid USB3 handle passed in");
    // Keeps the rounding to whole words within 32 bits.
    if (length > UINT32_MAX - 3)
        throw std::runtime_error("Raw read of " + std::to_string(length) + " bytes is too long");
    const uint32_t wanted = static_cast<uint32_t>(length);
    const uint32_t rounded = roundUp4(wanted);
    uint32_t read = 0;
    FT_STATUS status =
        m_pLib->_FT_ReadPipe(usb->getFtdiHandle(), c_readPipeUsr, buffer, rounded, &read, c_readTimeout);
    read = std::min(read, rounded);
    // A frame's header read while requests written during the download wait:
    // their answers may come first, and go to them.
    while (status == FT_OK && wanted == c_headerLength && read >= c_headerLength && isAnswerAside(buffer)) {
        takeAnswerAside(usb->getFtdiHandle(), buffer);
        read = 0;
        status = m_pLib->_FT_ReadPipe(usb->getFtdiHandle(), c_readPipeUsr, buffer, rounded, &read, c_readTimeout);
        read = std::min(read, rounded);
    }
    if (status != FT_OK) {
        log(logging::eERRORL1, "Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
        // The device is reopened before throwing, so the next exchange finds a fresh handle.
        if (status == FT_OTHER_ERROR) {
            restartDevice(usb);
            throw USB3CommError(status, false);
        }
        // A time-out is not thrown here: it falls through to the short-read check.
        if (status != FT_TIMEOUT)
            throw std::runtime_error("Failed to Read USB pipe. FT_ERROR=" + std::to_string(status));
    }
    // length holds the count read even when the short read throws, so the caller can see how much
    // arrived.
    length = read;
    if (read < wanted)
        throw std::runtime_error("Short read from the USB3 pipe: " + std::to_string(read) + " of " +
                                 std::to_string(wanted) + " bytes");
}

} // namespace kv
