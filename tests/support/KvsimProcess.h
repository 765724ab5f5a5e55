#pragma once

// kvsim as a process of its own at one address, and a home folder of the
// test's own, for the tests that run programs against it as a person would:
// kvcam, and indiserver with the INDI driver.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kvtest {

// What a program run to its end did.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

class KvsimProcessFixture : public ::testing::Test {
protected:
    // `address`: where the camera answers; the home folder is `homeName` and
    // the process id, under the test's temporary folder; kvsim is given
    // `stopTimeout` to end.
    KvsimProcessFixture(std::string address, std::string homeName,
                        std::chrono::milliseconds stopTimeout = std::chrono::milliseconds(5000))
        : m_address(std::move(address)), m_homeName(std::move(homeName)), m_stopTimeout(stopTimeout)
    {
    }

    void SetUp() override
    {
        m_home = ::testing::TempDir() + m_homeName + std::to_string(::getpid());
        std::filesystem::create_directories(m_home);
    }
    void TearDown() override
    {
        stopCamera();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

#ifdef KVSIM_EXECUTABLE
    // kvsim with these options (a preset, a file, faults), quiet and without
    // standard input.
    void startCamera(std::vector<std::string> options)
    {
        m_kvsim = startKvsim(KVSIM_EXECUTABLE, std::move(options), m_address);
        ASSERT_TRUE(m_kvsim);
    }
#endif
    // Ends kvsim, which must exit with status 0.
    void stopCamera()
    {
        if (!m_kvsim)
            return;
        m_kvsim->signal(SIGTERM);
        EXPECT_EQ(m_kvsim->wait(m_stopTimeout), 0) << m_kvsim->out() << m_kvsim->err();
        m_kvsim.reset();
    }

    // `program` run to its end with the home folder as its home; a failure is
    // said when it does not end within `timeout`.
    ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds timeout)
    {
        ChildProcess child(program, arguments, m_home);
        ProgramRun run;
        run.status = child.wait(timeout);
        run.out = child.out();
        run.err = child.err();
        if (run.status < 0)
            ADD_FAILURE() << program << " did not end within the time-out: " << run.out << run.err;
        return run;
    }

    const std::string m_address;
    std::string m_home;
    std::unique_ptr<ChildProcess> m_kvsim;

private:
    const std::string m_homeName;
    const std::chrono::milliseconds m_stopTimeout;
};

} // namespace kvtest
