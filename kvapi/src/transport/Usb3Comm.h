#pragma once

#include "transport/D3XXAPI.h"
#include "transport/FtdiComm.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

namespace Usb3 {
using DeviceInfoPtr = std::shared_ptr<DeviceInfoNode[]>;
// The D3XX device list; no nodes (and `count` 0) when the library is missing
// or cannot list. `count` never exceeds the nodes returned.
void GetDeviceList(DeviceInfoPtr& nodes, uint32_t& count, std::shared_ptr<D3XXAPI> lib);
} // namespace Usb3

class Usb3Comm;
using Usb3CommPtr = std::shared_ptr<Usb3Comm>;

// The transport for cameras behind an FTDI FT600/FT601 bridge (D3XX): pipe
// transfers of whole 32-bit words (lengths rounded up to a multiple of 4),
// requests on pipe 0x02, answers from pipe 0x82, a restart of the device when
// a read reports status 32, and a raw read of a whole frame for the download.
class Usb3Comm : public FtdiComm {
public:
    static constexpr uint32_t c_maxDevices = 128;

    explicit Usb3Comm(IOHandler* handler);
    ~Usb3Comm() override;

    // Reads `length` bytes (rounded up to 4; `buffer` must hold that) from the
    // answer pipe. Throws when the transport is off, the endpoint has no
    // device, the pipe fails (USB3CommError for status 32) or fewer than
    // `length` bytes arrive; `length` is set to the bytes read.
    void readRaw(EndpointPtr endpoint, unsigned char* buffer, size_t& length) override;
    void openDevice(EndpointPtr endpoint) override;
    void queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler) override;
    void closeDevice(EndpointPtr endpoint) override;
    bool isBusy() override { return false; }
    bool isEnabled() override { return m_pLib && m_pLib->moduleLoaded(); }
    void setMaxBufferSize(uint32_t size) override { m_maxBufferSize = size; }

    // Fills `length` bytes at `destination` from one pipe read of the rounded
    // length; false on an error or fewer bytes than asked.
    bool ReceiveSegment(FT_HANDLE handle, uint32_t length, char* destination, bool hiSpeed);
    bool initializeDevice(uint32_t index, FT_HANDLE& handle);
    // After status 32: closes and re-opens the device by serial. A re-open that
    // fails leaves the endpoint closed.
    void restartDevice(const UsbEndpointPtr& endpoint);

protected:
    FT_STATUS writeFrame(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written,
                         uint32_t& transferred) override;
    bool readSegment(FT_HANDLE handle, uint32_t length, char* destination, bool hiSpeed) override
    {
        return ReceiveSegment(handle, length, destination, hiSpeed);
    }
    // The stream is out of step: the port is cycled, which empties it.
    void onHeaderFailure(FT_HANDLE handle) override { m_pLib->_FT_CycleDevicePort(handle); }
    // Status 32: the device is restarted.
    void recover(const std::exception& error, const UsbEndpointPtr& endpoint) override;
    void prepare(const MessageContextPtr& context) override;
    bool logsRequestBeforeWriting() const override { return true; }
    bool isUsable() override { return isEnabled(); }

private:
    static constexpr uint32_t c_headerLength = 10;

    bool setPipeTimeouts(FT_HANDLE handle);
    // A response header read raw that answers a request written during the download.
    bool isAnswerAside(const unsigned char* header);
    // Reads the rest of that answer and hands it to its request.
    void takeAnswerAside(FT_HANDLE handle, const unsigned char* header);

    D3XXAPIPtr m_pLib;
    std::atomic<uint32_t> m_maxBufferSize;
    IOBufferPtr m_pScratch; // rounded segments, under m_exchangeMutex
};

} // namespace kv
