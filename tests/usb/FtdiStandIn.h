#pragma once

// The stand-in FTDI libraries as a test drives them: loaded by name (the test
// runs with LD_LIBRARY_PATH at their folder), so that the library's transports
// load the same copies; devices added, faults set and numbers read through the
// entry points the stand-ins export beside FTDI's functions.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace usbtest {

class StandInLibrary {
public:
    explicit StandInLibrary(const char* name) : m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle == nullptr)
            throw std::runtime_error(std::string(name) + " not found: run with LD_LIBRARY_PATH at the stand-ins");
        m_control = reinterpret_cast<Control>(dlsym(m_handle, "kvsim_ftdi_control"));
        m_query = reinterpret_cast<Query>(dlsym(m_handle, "kvsim_ftdi_query"));
        if (m_control == nullptr || m_query == nullptr)
            throw std::runtime_error(std::string(name) + " is not the stand-in");
        control("reset");
    }
    ~StandInLibrary()
    {
        control("reset");
        dlclose(m_handle);
    }
    StandInLibrary(const StandInLibrary&) = delete;
    StandInLibrary& operator=(const StandInLibrary&) = delete;

    // Fails the test when the stand-in refuses the command.
    void control(const std::string& command)
    {
        char error[256] = {};
        EXPECT_EQ(m_control(command.c_str(), error, sizeof error), 0) << command << ": " << error;
    }
    long query(const std::string& what) { return m_query(what.c_str()); }

    // True once query(what) reaches `value`, false when the deadline passes first.
    bool waitFor(const std::string& what, long value, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (query(what) < value) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    using Control = int (*)(const char*, char*, unsigned long);
    using Query = long (*)(const char*);

    void* m_handle;
    Control m_control = nullptr;
    Query m_query = nullptr;
};

// Both stand-ins, emptied before and after each test.
struct FtdiStandIn {
    StandInLibrary usb{"libftd2xx.so"};
    StandInLibrary usb3{"libftd3xx.so"};
};

} // namespace usbtest
