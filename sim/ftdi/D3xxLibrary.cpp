// The stand-in for FTDI's D3XX library (libftd3xx.so): the functions the USB3
// transport calls, over the virtual devices of FtdiBus. Pipe 0x02 carries
// requests to the camera, pipe 0x82 its answers.

#include "ftdi/FtdiBus.h"
#include "transport/FtdiTypes.h"

#include <cstring>

using kv::FT_HANDLE;
using kv::FT_STATUS;
using namespace kv::Consts::Usb3;

// This library's devices (the control entry points reach them too).
kvsim::FtdiBus& kvsim::standInBus()
{
    static FtdiBus bus(UsbBus::D3xx);
    return bus;
}

namespace {

kvsim::FtdiBus& bus()
{
    return kvsim::standInBus();
}

bool knownPipe(uint8_t pipe)
{
    return pipe == c_writePipeUsr || pipe == c_writePipeSys || pipe == c_readPipeUsr || pipe == c_readPipeSys;
}

} // namespace

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(uint32_t* count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    *count = static_cast<uint32_t>(bus().createList().size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoList(kv::Usb3::DeviceInfoNode* nodes, uint32_t* count)
{
    if (!nodes || !count)
        return FT_INVALID_PARAMETER;
    bus().fillList(nodes, *count, 601);
    return FT_OK;
}

FT_STATUS FT_Create(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    if (flags == c_openByIndex)
        return bus().open(bus().listed(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg))), *handle);
    if (flags == c_openBySerialNumber && arg)
        return bus().open(bus().bySerial(static_cast<const char*>(arg)), *handle);
    return FT_INVALID_PARAMETER;
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    return bus().close(handle);
}

FT_STATUS FT_SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t ms)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!knownPipe(pipe))
        return FT_INVALID_PARAMETER;
    if (pipe == c_readPipeUsr && entry->device->pipeTimeoutFails())
        return FT_IO_ERROR;
    entry->pipeTimeoutsMs[pipe] = ms;
    return FT_OK;
}

FT_STATUS FT_SetTransferParams(kv::Usb3::TransferConf* conf, uint32_t fifo)
{
    if (!conf || conf->wStructSize != sizeof(kv::Usb3::TransferConf) || fifo > 3)
        return FT_INVALID_PARAMETER;
    return FT_OK;
}

FT_STATUS FT_WritePipe(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                       uint32_t)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!transferred || pipe != c_writePipeUsr || length % 4 != 0)
        return FT_INVALID_PARAMETER;
    return entry->device->write(entry->generation, buffer, length, *transferred);
}

FT_STATUS FT_ReadPipe(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                      uint32_t timeoutMs)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    if (!transferred || pipe != c_readPipeUsr || length % 4 != 0)
        return FT_INVALID_PARAMETER;
    if (timeoutMs == 0) {
        const auto it = entry->pipeTimeoutsMs.find(pipe);
        timeoutMs = it == entry->pipeTimeoutsMs.end() ? 0 : it->second;
    }
    return entry->device->read(entry->generation, buffer, length, *transferred, timeoutMs, FT_TIMEOUT);
}

FT_STATUS FT_CycleDevicePort(FT_HANDLE handle)
{
    kvsim::FtdiBus::HandlePtr entry;
    if (const FT_STATUS status = bus().live(handle, entry))
        return status;
    entry->device->portCycles.fetch_add(1);
    entry->device->reset();
    return FT_OK;
}

} // extern "C"
