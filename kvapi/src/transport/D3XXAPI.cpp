#include "transport/D3XXAPI.h"

namespace kv {

D3XXAPI::D3XXAPI() : _dll("libftd3xx.so", "")
{
    bool all = true;
    const auto bind = [this, &all](auto& function, const char* name) {
        const ProcPtr address = _dll[name];
        all = all && !address.isNull();
        function = address;
    };
    bind(_FT_CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    bind(_FT_GetDeviceInfoList, "FT_GetDeviceInfoList");
    bind(_FT_Create, "FT_Create");
    bind(_FT_SetPipeTimeout, "FT_SetPipeTimeout");
    bind(_FT_SetTransferParams, "FT_SetTransferParams");
    bind(_FT_WritePipe, "FT_WritePipe");
    bind(_FT_ReadPipe, "FT_ReadPipe");
    bind(_FT_CycleDevicePort, "FT_CycleDevicePort");
    bind(_FT_Close, "FT_Close");
    _loaded = _dll.moduleLoaded() && all;
}

} // namespace kv
