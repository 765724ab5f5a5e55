#include "transport/DllHelper.h"

#include <dlfcn.h>

namespace kv {

DllHelper::DllHelper(const std::string& fileName, const std::string& searchPath)
    : _sysPathAppended(addToSystemPath(searchPath)), _module(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

DllHelper::~DllHelper()
{
    if (_module != nullptr) {
        dlclose(_module);
    }
}

ProcPtr DllHelper::operator[](const char* name) const
{
    return ProcPtr(_module != nullptr && name != nullptr ? dlsym(_module, name) : nullptr);
}

bool DllHelper::addToSystemPath(const std::string&)
{
    return true;
}

} // namespace kv
