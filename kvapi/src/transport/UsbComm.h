#pragma once

#include "transport/D2XXAPI.h"
#include "transport/FtdiComm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

namespace Usb2 {
using DeviceInfoPtr = std::shared_ptr<DeviceInfoNode[]>;
// The D2XX device list; no nodes (and `count` 0) when the library is missing
// or cannot list. `count` never exceeds the nodes returned.
void GetDeviceList(DeviceInfoPtr& nodes, uint32_t& count, std::shared_ptr<D2XXAPI> lib);
} // namespace Usb2

class UsbComm;
using UsbCommPtr = std::shared_ptr<UsbComm>;

// The transport for cameras behind an FTDI USB FIFO bridge (D2XX): one request
// written in one piece, then the answer's header, body and footer read from the
// byte stream. Serves as the gateway's discovery transport and as each USB
// camera's own, which opens its device by serial number.
//
// Exchanges of one transport never overlap (the byte stream has one reader),
// and run on the caller's thread or, in asynchronous mode, on the worker.
class UsbComm : public FtdiComm {
public:
    static constexpr uint32_t FTDI_LENGTH_IN = 63448;
    static constexpr int c_segmentTimeoutMs = 500;
    static constexpr uint32_t c_maxDevices = 128;

    // A bridge serial such as "FT1234XYA": two serials are equal when both have
    // that form and agree but for the channel letter.
    class SerialNumber {
    public:
        explicit SerialNumber(std::string serial) : m_serial(std::move(serial)) {}
        const std::string& str() const { return m_serial; }
        size_t size() const { return m_serial.size(); }
        std::string substr(size_t pos, size_t len) const { return m_serial.substr(pos, len); }
        operator std::string() const { return m_serial; }
        bool operator==(const SerialNumber& other) const;

    private:
        std::string m_serial;
    };

    explicit UsbComm(IOHandler* handler);
    ~UsbComm() override;

    void openDevice(EndpointPtr endpoint) override;
    void queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler) override;
    void closeDevice(EndpointPtr endpoint) override;
    bool isBusy() override { return m_isBusy; }
    bool isEnabled() override { return m_pLib && m_pLib->moduleLoaded(); }

    // Fills `length` bytes at `destination` within the segment time-out; false
    // on an error, a time-out, or fewer bytes than asked.
    bool ReceiveSegment(FT_HANDLE handle, uint32_t length, char* destination);
    bool initializeDevice(uint32_t index, FT_HANDLE& handle);
    void clearUsbBuffer(FT_HANDLE handle);
    bool deviceWasDiscovered(const std::string& serial);
    // A camera that went away: discovery may find its device again.
    void forgetDevice(const EndpointPtr& endpoint);

protected:
    FT_STATUS writeFrame(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written,
                         uint32_t& transferred) override;
    // Without emptying the input first: the download's packets are in it.
    FT_STATUS writeBetween(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written,
                           uint32_t& transferred) override;
    bool readSegment(FT_HANDLE handle, uint32_t length, char* destination, bool) override
    {
        return ReceiveSegment(handle, length, destination);
    }
    bool isUsable() override { return isEnabled(); }

private:
    IOBufferPtr m_pRxBuffer;
    bool m_isBusy;
    D2XXAPIPtr m_pLib;
};

} // namespace kv
