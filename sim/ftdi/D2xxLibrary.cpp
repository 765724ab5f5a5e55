// The stand-in for FTDI's D2XX library (libftd2xx.so): the functions the USB
// transport calls, over the virtual devices of FtdiBus.

#include "ftdi/FtdiBus.h"
#include "transport/FtdiTypes.h"

#include <algorithm>
#include <cstring>

using kv::FT_HANDLE;
using kv::FT_STATUS;
using namespace kv::Consts::Usb;

// This library's devices (the control entry points reach them too).
kvsim::FtdiBus& kvsim::standInBus()
{
    static FtdiBus bus(UsbBus::D2xx);
    return bus;
}

namespace {

kvsim::FtdiBus& bus()
{
    return kvsim::standInBus();
}

} // namespace

extern "C" {

FT_STATUS FT_SetVIDPID(uint32_t, uint32_t)
{
    return FT_OK;
}

FT_STATUS FT_CreateDeviceInfoList(uint32_t* count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    *count = static_cast<uint32_t>(bus().createList().size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoList(kv::Usb2::DeviceInfoNode* nodes, uint32_t* count)
{
    if (!nodes || !count)
        return FT_INVALID_PARAMETER;
    bus().fillList(nodes, *count, 6 /* FT2232H */);
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle)
{
    if (!handle || index < 0)
        return FT_INVALID_PARAMETER;
    return bus().open(bus().listed(static_cast<uint32_t>(index)), *handle);
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    if (!handle || !arg || flags != c_openBySerialNumber)
        return FT_INVALID_PARAMETER;
    return bus().open(bus().bySerial(static_cast<const char*>(arg)), *handle);
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    return bus().close(handle);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t, uint8_t)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    return FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (ms < 2)
        return FT_INVALID_PARAMETER;
    entry->device->setLatency(ms);
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    entry->readTimeoutMs = readMs;
    entry->writeTimeoutMs = writeMs;
    return FT_OK;
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, uint32_t, uint32_t)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    return FT_OK;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t, uint8_t, uint8_t)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    return FT_OK;
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!rxBytes || !txBytes || !events)
        return FT_INVALID_PARAMETER;
    *txBytes = 0;
    *events = 0;
    return entry->device->queued(entry->generation, *rxBytes);
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* read)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!read)
        return FT_INVALID_PARAMETER;
    // A read that times out hands out what came, with FT_OK.
    return entry->device->read(entry->generation, static_cast<uint8_t*>(buffer), length, *read,
                               entry->readTimeoutMs, FT_OK);
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* written)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!written)
        return FT_INVALID_PARAMETER;
    return entry->device->write(entry->generation, static_cast<const uint8_t*>(buffer), length, *written);
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    entry->device->purge(mask & 1, mask & 2);
    return FT_OK;
}

} // extern "C"
