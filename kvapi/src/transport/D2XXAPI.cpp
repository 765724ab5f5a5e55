#include "transport/D2XXAPI.h"

namespace kv {

D2XXAPI::D2XXAPI() : _dll("libftd2xx.so", "")
{
    bool all = true;
    const auto bind = [this, &all](auto& function, const char* name) {
        const ProcPtr address = _dll[name];
        all = all && !address.isNull();
        function = address;
    };
    bind(_FT_SetVIDPID, "FT_SetVIDPID");
    bind(_FT_CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    bind(_FT_GetDeviceInfoList, "FT_GetDeviceInfoList");
    bind(_FT_Open, "FT_Open");
    bind(_FT_OpenEx, "FT_OpenEx");
    bind(_FT_SetBitMode, "FT_SetBitMode");
    bind(_FT_SetLatencyTimer, "FT_SetLatencyTimer");
    bind(_FT_SetTimeouts, "FT_SetTimeouts");
    bind(_FT_SetUSBParameters, "FT_SetUSBParameters");
    bind(_FT_SetFlowControl, "FT_SetFlowControl");
    bind(_FT_GetStatus, "FT_GetStatus");
    bind(_FT_Read, "FT_Read");
    bind(_FT_Write, "FT_Write");
    bind(_FT_Purge, "FT_Purge");
    bind(_FT_Close, "FT_Close");
    _loaded = _dll.moduleLoaded() && all;
}

} // namespace kv
