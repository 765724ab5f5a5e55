/*
 * Implements the D2XX transport used for discovery and for each camera's own link. Discovery lists
 * the bridges and opens each new one by index. It sets the bridge up for synchronous FIFO, sends
 * the query through sendMessage, waits on the context's promise, then closes the device and
 * records it only if it answered. A camera later opens its device by serial in openDevice and
 * releases it with closeDevice. Exchanges write with writeFrame, which drains stale input first,
 * and read answers through ReceiveSegment. Device calls hold m_exchangeMutex, the found-device
 * list is guarded by m_devicesMutex, and m_pRxBuffer is scratch space for discarded input.
 */
#include "transport/UsbComm.h"

#include "logging/Logger.h"
#include "protocol/frame/Message.h"
#include "transport/Promise.h"
#include "transport/UsbFrameReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kv {

using namespace Consts::Usb;

// Both serials must have the form "FT", then word characters, then a final A or B, and only the
// part before that last letter is compared. For example "FT12XYA" equals "FT12XYB", while a serial
// not of that form is unequal to everything, itself included.
bool UsbComm::SerialNumber::operator==(const SerialNumber& other) const
{
    // A function-local static, so the pattern is compiled once and shared by all comparisons.
    static const std::regex pattern("^(FT[\\w\\d]+)[AB]$", std::regex::ECMAScript);
    std::smatch mine, theirs;
    if (!std::regex_match(m_serial, mine, pattern) || !std::regex_match(other.m_serial, theirs, pattern))
        return false;
    return mine[1].str() == theirs[1].str();
}

// With no library or an unloaded one it returns without touching `nodes` or `count`, so callers
// start `count` at 0, as queryDevices does.
void Usb2::GetDeviceList(DeviceInfoPtr& nodes, uint32_t& count, std::shared_ptr<D2XXAPI> lib)
{
    if (!lib || !lib->moduleLoaded())
        return;
    // The camera's vendor and product IDs are registered with the library before it lists devices.
    lib->_FT_SetVIDPID(Consts::Usb::VID, Consts::Usb::PID);
    nodes = FtdiComm::listDevices<DeviceInfoNode>(*lib, UsbComm::c_maxDevices, count);
}

// m_pRxBuffer holds FTDI_LENGTH_IN bytes, the cap that closeDevice and clearUsbBuffer put on each
// read into it.
UsbComm::UsbComm(IOHandler* handler)
    : FtdiComm(handler, USB, "No Packet"), m_pRxBuffer(IOBuffer::newBuffer(FTDI_LENGTH_IN)), m_isBusy(false),
      m_pLib(std::make_shared<D2XXAPI>())
{
}

UsbComm::~UsbComm()
{
    shutdown();
}

// --- devices ----------------------------------------------------------------

bool UsbComm::initializeDevice(uint32_t index, FT_HANDLE& handle)
{
    // `handle` is assigned only after setup, so it is left unchanged when the open by list index
    // fails; only that open can make the method answer false.
    FT_HANDLE opened = nullptr;
    if (m_pLib->_FT_Open(static_cast<int>(index), &opened) != FT_OK)
        return false;
    // The bit mode is reset, held for 50 ms, and then switched to synchronous FIFO.
    m_pLib->_FT_SetBitMode(opened, 0xFF, c_bitModeReset);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pLib->_FT_SetBitMode(opened, 0xFF, c_bitModeSyncFifo);
    m_pLib->_FT_SetLatencyTimer(opened, 2);
    m_pLib->_FT_SetTimeouts(opened, c_readTimeout, c_writeTimeout);
    m_pLib->_FT_SetUSBParameters(opened, 65536, 65536);
    m_pLib->_FT_SetFlowControl(opened, c_flowRtsCts, 0, 0);
    // The pause lets the new settings take effect before input is drained and both directions are
    // purged, so the first answer read starts on a fresh stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clearUsbBuffer(opened);
    m_pLib->_FT_Purge(opened, c_purgeRxTx);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handle = opened;
    return true;
}

void UsbComm::openDevice(EndpointPtr endpoint)
{
    // The checks run in this order: null, already open (a second open returns here), kind, cast,
    // serial, library.
    if (!endpoint)
        throw std::runtime_error("No endpoint provided");
    if (endpoint->getIsInitialized())
        return;
    if (endpoint->getType() != USB)
        throw std::runtime_error("The endpoint provided does not match the comm type.");
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!usb)
        throw std::runtime_error("The endpoint provided was incorrectly typed");
    if (usb->getSerial().empty())
        throw std::runtime_error("No serial number provided");
    if (!isEnabled())
        throw std::runtime_error("FTD2XX library not loaded");
    // The exchange lock is held while the handle is opened and stored, so no exchange on this
    // transport runs against a half-set endpoint.
    std::lock_guard<std::recursive_timed_mutex> exchange(m_exchangeMutex);
    std::string serial = usb->getSerial();
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = m_pLib->_FT_OpenEx(&serial[0], c_openBySerialNumber, &handle);
    if (status != FT_OK)
        throw std::runtime_error("Failed to open device with Serial Number=" + serial +
                                 ", Vendor Error=" + std::to_string(status));
    // The same bounds as discovery sets, so that no read waits for ever.
    m_pLib->_FT_SetTimeouts(handle, c_readTimeout, c_writeTimeout);
    usb->setFtdiHandle(handle);
    usb->setIsInitialized(true);
    adopt(usb);
}

void UsbComm::closeDevice(EndpointPtr endpoint)
{
    const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    // Anything that is not an open USB endpoint with a handle returns here, so a second close does
    // nothing.
    if (!isEnabled() || !usb || usb->getType() != USB || !usb->getIsInitialized() ||
        usb->getFtdiHandle() == UsbEndpoint::noHandle())
        return;
    std::lock_guard<std::recursive_timed_mutex> exchange(m_exchangeMutex);
    const FT_HANDLE handle = usb->getFtdiHandle();
    // Stale input is drained first; a device that no longer answers (unplugged)
    // is closed all the same, so that its handle does not leak.
    uint32_t waiting = 0, queued = 0, events = 0;
    FT_STATUS status = m_pLib->_FT_GetStatus(handle, &waiting, &queued, &events);
    if (status != FT_OK)
        log(logging::eERRORL1, "Failed to retrieve USB Status");
    // Each pass reads at most FTDI_LENGTH_IN bytes and asks the status again. The 1024-pass cap
    // bounds the drain for a device that keeps sending, and a failed status ends it at once.
    for (int pass = 0; status == FT_OK && waiting > 0 && pass < 1024; ++pass) {
        uint32_t read = 0;
        const uint32_t ask = std::min(waiting, FTDI_LENGTH_IN);
        if (m_pLib->_FT_Read(handle, m_pRxBuffer->data, ask, &read) != FT_OK) {
            log(logging::eERRORL1, "Failed to read USB buffer");
            break;
        }
        status = m_pLib->_FT_GetStatus(handle, &waiting, &queued, &events);
        if (status != FT_OK)
            log(logging::eERRORL1, "Failed to retrieve USB Status");
    }
    // When the close fails, the endpoint keeps its handle and stays marked initialized.
    if (m_pLib->_FT_Close(handle) != FT_OK) {
        log(logging::eERRORL1, "Failed to close USB pipe");
        return;
    }
    usb->setIsInitialized(false);
    usb->setFtdiHandle(UsbEndpoint::noHandle());
}

bool UsbComm::deviceWasDiscovered(const std::string& serial)
{
    // A serial ending in B or b always counts as found, so discovery never opens that channel.
    if (!serial.empty() && (serial.back() == 'B' || serial.back() == 'b'))
        return true;
    // Other serials are matched against m_openDevices with SerialNumber, which ignores the channel
    // letter. A serial outside the FT…A/B form matches nothing and is queried at every discovery.
    const SerialNumber wanted(serial);
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    for (const EndpointPtr& endpoint : m_openDevices) {
        const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
        if (usb && SerialNumber(usb->getSerial()) == wanted)
            return true;
    }
    return false;
}

// Removes entries that are this endpoint or carry exactly its serial string; unlike
// deviceWasDiscovered, the comparison here keeps the channel letter.
void UsbComm::forgetDevice(const EndpointPtr& endpoint)
{
    const auto gone = std::dynamic_pointer_cast<UsbEndpoint>(endpoint);
    if (!gone)
        return;
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    m_openDevices.erase(std::remove_if(m_openDevices.begin(), m_openDevices.end(),
                                       [&gone](const EndpointPtr& e) {
                                           const auto usb = std::dynamic_pointer_cast<UsbEndpoint>(e);
                                           return e == gone || (usb && usb->getSerial() == gone->getSerial());
                                       }),
                        m_openDevices.end());
}

void UsbComm::queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler)
{
    if (!isEnabled())
        return;
    // A runtime_error from any device ends the scan; the devices after it wait for the next
    // discovery.
    try {
        Usb2::DeviceInfoPtr nodes;
        uint32_t count = 0;
        Usb2::GetDeviceList(nodes, count, m_pLib);
        const auto expected = std::dynamic_pointer_cast<UsbEndpoint>(templ);
        // The `nodes` test also covers a missing library, where the list stays empty and `count`
        // stays 0.
        for (uint32_t index = 0; nodes && index < count; ++index) {
            const Usb2::DeviceInfoNode& node = nodes[index];
            if (node.ID != VIDPID)
                continue;
            const std::string serial = nodeText(node.SerialNumber);
            log(logging::eINFO, "Device found: ID=" + std::to_string(index) + ", Loc=" + std::to_string(node.LocId) +
                                    ", SN=" + serial);
            if (deviceWasDiscovered(serial))
                continue;
            FT_HANDLE handle = nullptr;
            // A device that fails to open is skipped and is not remembered.
            if (!initializeDevice(index, handle))
                continue;
            // The expected length comes from the template when that is a USB endpoint, and 0
            // otherwise.
            auto endpoint = std::make_shared<UsbEndpoint>(index, expected ? expected->getExpectedLength() : 0,
                                                          handle, serial);
            endpoint->setIsInitialized(true);
            auto context = std::make_shared<MessageContext>(request, response, endpoint, High, handler,
                                                            "QueryCameras", true, false);
            sendMessage(context);
            bool answered = false;
            // With no promise, `answered` stays false, so the device is tried again later.
            if (const PromisePtr promise = context->getPromise()) {
                answered = promise->wait() == IPromise::Complete;
                promise->release();
            }
            // The device is closed whether it answered or not, so its handle is free when the
            // camera opens it again by serial.
            closeDevice(endpoint);
            // Only a device that answered is skipped from now on: one that did
            // not (unplugged, busy) is tried again by the next discovery.
            if (answered)
                rememberFound(endpoint);
        }
    } catch (const std::runtime_error&) {
        // The devices handled so far stay registered.
    }
}

// --- exchanges --------------------------------------------------------------

FT_STATUS UsbComm::writeFrame(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written, uint32_t& transferred)
{
    // Stale input is drained first so the answer read next starts with bytes from this request;
    // `transferred` is the full frame length, and `written` is what the library accepted.
    clearUsbBuffer(handle);
    transferred = static_cast<uint32_t>(frame->length);
    return m_pLib->_FT_Write(handle, frame->data, transferred, &written);
}

FT_STATUS UsbComm::writeBetween(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written, uint32_t& transferred)
{
    transferred = static_cast<uint32_t>(frame->length);
    return m_pLib->_FT_Write(handle, frame->data, transferred, &written);
}

// Works in two phases. The first polls the status until any byte waits, bounded by
// c_segmentTimeoutMs. The second reads the whole length, where each _FT_Read is bounded by the
// read time-out set at open, not by the segment time-out.
bool UsbComm::ReceiveSegment(FT_HANDLE handle, uint32_t length, char* destination)
{
    const auto start = std::chrono::steady_clock::now();
    uint32_t waiting = 0, queued = 0, events = 0;
    for (;;) {
        const FT_STATUS status = m_pLib->_FT_GetStatus(handle, &waiting, &queued, &events);
        // The time-out is checked before the status, so once 500 ms have passed, even a status
        // failure is reported as a time-out.
        if (millisSince(start) >= c_segmentTimeoutMs) {
            log(logging::eERRORL1, "USB Receive error: timeout during wait for data.");
            return false;
        }
        if (status != FT_OK) {
            log(logging::eERRORL1,
                "USB Receive error: Communication error waiting for data. FT_ERROR=" + std::to_string(status));
            return false;
        }
        if (waiting > 0)
            break;
        std::this_thread::yield();
    }
    uint32_t filled = 0;
    int passes = 0;
    FT_STATUS status = FT_OK;
    while (filled < length) {
        // Reads are capped at FTDI_LENGTH_IN: a 100000-byte segment asks for 63448 bytes, then
        // 36552.
        const uint32_t ask = std::min(length - filled, FTDI_LENGTH_IN);
        uint32_t read = 0;
        status = m_pLib->_FT_Read(handle, destination + filled, ask, &read);
        ++passes;
        if (status != FT_OK)
            break;
        // The count comes from the library: never past what was asked.
        filled += std::min(read, ask);
        // A read that returns nothing (its time-out expired) ends the loop, and the shortfall is
        // reported below.
        if (read == 0)
            break;
    }
    log(logging::eDEBUGV_EX, "Packet read count: " + std::to_string(passes) + ", " +
                                 std::to_string(millisSince(start)) + " ms",
        logging::eIndent1);
    if (status != FT_OK) {
        log(logging::eERRORL1, "Failed to read data from USB pipe. FT_ERROR=" + std::to_string(status));
        return false;
    }
    if (filled < length) {
        log(logging::eERRORL1, "USB Receive error: " + std::to_string(filled) + " of " + std::to_string(length) +
                                   " bytes arrived");
        return false;
    }
    return true;
}

// Drains for at most 1024 reads and stops once the status fails, nothing waits, a read fails, or
// one read took all that was waiting. With 70000 bytes waiting, 63448 are read and a second pass
// takes the remaining 6552 and stops.
void UsbComm::clearUsbBuffer(FT_HANDLE handle)
{
    for (int pass = 0; pass < 1024; ++pass) {
        uint32_t waiting = 0, queued = 0, events = 0;
        if (m_pLib->_FT_GetStatus(handle, &waiting, &queued, &events) != FT_OK || waiting == 0)
            return;
        const uint32_t ask = std::min(waiting, FTDI_LENGTH_IN);
        uint32_t read = 0;
        if (m_pLib->_FT_Read(handle, m_pRxBuffer->data, ask, &read) != FT_OK || read >= waiting)
            return;
    }
}

} // namespace kv
