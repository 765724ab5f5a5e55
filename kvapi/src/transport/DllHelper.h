#pragma once

#include "transport/ProcPtr.h"

#include <string>

namespace kv {

// A shared library loaded at run time by file name, its symbols bound at once.
class DllHelper {
public:
    // `searchPath` is unused here: the dynamic loader's own search applies.
    DllHelper(const std::string& fileName, const std::string& searchPath);
    ~DllHelper();
    DllHelper(const DllHelper&) = delete;
    DllHelper& operator=(const DllHelper&) = delete;

    // The symbol's address; null when the library is not loaded or lacks it.
    ProcPtr operator[](const char* name) const;
    bool moduleLoaded() const { return _module != nullptr; }

private:
    static bool addToSystemPath(const std::string& path);

    bool _sysPathAppended;
    void* _module;
};

} // namespace kv
