#pragma once

#include "transport/DllHelper.h"
#include "transport/FtdiTypes.h"

#include <memory>

namespace kv {

// FTDI's D3XX library ("libftd3xx.so"), loaded when constructed. It counts as
// loaded only when every function the USB3 transport calls is there.
class D3XXAPI {
public:
    D3XXAPI();
    bool moduleLoaded() const { return _loaded; }

    FT_STATUS (*_FT_CreateDeviceInfoList)(uint32_t* count);
    FT_STATUS (*_FT_GetDeviceInfoList)(Usb3::DeviceInfoNode* nodes, uint32_t* count);
    FT_STATUS (*_FT_Create)(void* arg, uint32_t flags, FT_HANDLE* handle);
    FT_STATUS (*_FT_SetPipeTimeout)(FT_HANDLE handle, uint8_t pipe, uint32_t ms);
    FT_STATUS (*_FT_SetTransferParams)(Usb3::TransferConf* conf, uint32_t fifo);
    FT_STATUS (*_FT_WritePipe)(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                               uint32_t* transferred, uint32_t timeoutMs);
    FT_STATUS (*_FT_ReadPipe)(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                              uint32_t* transferred, uint32_t timeoutMs);
    FT_STATUS (*_FT_CycleDevicePort)(FT_HANDLE handle);
    FT_STATUS (*_FT_Close)(FT_HANDLE handle);

private:
    DllHelper _dll;
    bool _loaded;
};

using D3XXAPIPtr = std::shared_ptr<D3XXAPI>;

} // namespace kv
