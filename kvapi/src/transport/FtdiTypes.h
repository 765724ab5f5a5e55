#pragma once

// The parts of FTDI's D2XX and D3XX interfaces that the USB transports use:
// status codes, list nodes, the D3XX transfer configuration, and the cameras'
// vendor and product identifiers. Layouts follow FTDI's published headers for
// x86-64 Linux (32-bit DWORD/ULONG).

#include <cstdint>

namespace kv {

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;

namespace Consts {

// Vendor identifier of the cameras: FTDI's own, under which FTDI grants product
// identifiers to the makers of devices built on its bridges.
constexpr uint16_t c_cameraVendorId = 0x0403;

namespace Usb {
constexpr uint16_t VID = c_cameraVendorId;
constexpr uint16_t PID = 0x0200;
constexpr uint32_t VIDPID = uint32_t(VID) << 16 | PID;
constexpr uint32_t c_readTimeout = 200;  // ms
constexpr uint32_t c_writeTimeout = 150; // ms
constexpr uint32_t c_openBySerialNumber = 1;
constexpr uint8_t c_bitModeReset = 0x00;
constexpr uint8_t c_bitModeSyncFifo = 0x40;
constexpr uint16_t c_flowRtsCts = 0x0100;
constexpr uint32_t c_purgeRxTx = 3;
// D2XX status codes.
enum Status : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};
} // namespace Usb

namespace Usb3 {
constexpr uint16_t VID = c_cameraVendorId;
constexpr uint16_t PID_FT600 = 0x0200;
constexpr uint16_t PID_FT601 = 0x0201;
constexpr uint32_t VIDPID_FT600 = uint32_t(VID) << 16 | PID_FT600;
constexpr uint32_t VIDPID_FT601 = uint32_t(VID) << 16 | PID_FT601;
constexpr uint8_t c_writePipeUsr = 0x02;
constexpr uint8_t c_writePipeSys = 0x01;
constexpr uint8_t c_readPipeUsr = 0x82;
constexpr uint8_t c_readPipeSys = 0x81;
constexpr uint32_t c_writeTimeout = 150; // ms
constexpr uint32_t c_readTimeout = 500;  // ms
constexpr uint32_t c_openBySerialNumber = 1;
constexpr uint32_t c_openByIndex = 16;
constexpr bool isD3XXVIDPID(uint32_t id) { return id == VIDPID_FT600 || id == VIDPID_FT601; }
// D3XX status codes.
enum Status : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_TIMEOUT = 19,
    FT_OPERATION_ABORTED = 20,
    FT_DEVICE_NOT_CONNECTED = 30,
    FT_OTHER_ERROR = 32,
};
} // namespace Usb3

} // namespace Consts

namespace Usb2 {
// A D2XX device list node.
struct DeviceInfoNode {
    uint32_t Flags;
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};
} // namespace Usb2

namespace Usb3 {
// A D3XX device list node.
struct DeviceInfoNode {
    uint32_t Flags;
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[16];
    char Description[32];
    FT_HANDLE ftHandle;
};

struct PipeTransferConf {
    int32_t fPipeNotUsed;
    int32_t fNonThreadSafeTransfer;
    uint8_t bURBCount;
    uint16_t wURBBufferCount;
    uint32_t dwURBBufferSize;
    uint32_t dwStreamingSize;
};

struct TransferConf {
    uint16_t wStructSize;
    PipeTransferConf pipe[2];
    int32_t fStopReadingOnURBUnderrun;
    int32_t fBitBangMode;
    int32_t fKeepDeviceSideBuffersAfterReopen;
};
static_assert(sizeof(TransferConf) == 56, "D3XX transfer configuration");
} // namespace Usb3

// Rounds a transfer length up to the 32-bit FIFO's multiple of 4.
constexpr uint32_t roundUp4(uint32_t length)
{
    return length % 4 == 0 ? length : length + (4 - length % 4);
}

} // namespace kv
