#pragma once

#include "transport/DllHelper.h"
#include "transport/FtdiTypes.h"

#include <memory>

namespace kv {

// FTDI's D2XX library ("libftd2xx.so"), loaded when constructed. It counts as
// loaded only when every function the USB transport calls is there, so no
// missing function is ever called.
class D2XXAPI {
public:
    D2XXAPI();
    bool moduleLoaded() const { return _loaded; }

    FT_STATUS (*_FT_SetVIDPID)(uint32_t vid, uint32_t pid);
    FT_STATUS (*_FT_CreateDeviceInfoList)(uint32_t* count);
    FT_STATUS (*_FT_GetDeviceInfoList)(Usb2::DeviceInfoNode* nodes, uint32_t* count);
    FT_STATUS (*_FT_Open)(int index, FT_HANDLE* handle);
    FT_STATUS (*_FT_OpenEx)(void* arg, uint32_t flags, FT_HANDLE* handle);
    FT_STATUS (*_FT_SetBitMode)(FT_HANDLE handle, uint8_t mask, uint8_t mode);
    FT_STATUS (*_FT_SetLatencyTimer)(FT_HANDLE handle, uint8_t ms);
    FT_STATUS (*_FT_SetTimeouts)(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs);
    FT_STATUS (*_FT_SetUSBParameters)(FT_HANDLE handle, uint32_t inSize, uint32_t outSize);
    FT_STATUS (*_FT_SetFlowControl)(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
    FT_STATUS (*_FT_GetStatus)(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events);
    FT_STATUS (*_FT_Read)(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* read);
    FT_STATUS (*_FT_Write)(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* written);
    FT_STATUS (*_FT_Purge)(FT_HANDLE handle, uint32_t mask);
    FT_STATUS (*_FT_Close)(FT_HANDLE handle);

private:
    DllHelper _dll;
    bool _loaded;
};

using D2XXAPIPtr = std::shared_ptr<D2XXAPI>;

} // namespace kv
