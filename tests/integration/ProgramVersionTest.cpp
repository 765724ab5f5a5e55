// kvcam and kvsim say which version of the project they are, as programs do.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "support/ChildProcess.h"

#include "ProjectVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each case runs the program as a child process and waits up to five seconds for it. The program
// must exit with status 0 and print exactly its name, a space, the project version and a newline
// on standard output. Standard error must stay empty.
TEST(ProgramVersion, KvcamAndKvsimPrintTheProjectsVersionAndExit)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string printed;
    };
    const std::string version = KVAPI_PROJECT_VERSION;
    const Case cases[] = {
        {KVCAM_EXECUTABLE, {"--version"}, "kvcam " + version + "\n"},
        // Anywhere on the line, before any camera is looked for.
        {KVCAM_EXECUTABLE, {"--address", "127.0.0.99", "status", "--version"}, "kvcam " + version + "\n"},
        {KVSIM_EXECUTABLE, {"--version"}, "kvsim " + version + "\n"},
        {KVSIM_EXECUTABLE, {"--model", "BrisaBC455", "--version"}, "kvsim " + version + "\n"},
    };
    for (const Case& c : cases) {
        kvtest::ChildProcess run(c.program, c.arguments);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(5000ms), 0) << c.program;
        EXPECT_EQ(run.out(), c.printed) << c.program;
        EXPECT_EQ(run.err(), "") << c.program;
    }
    // The compiled-in version must hold at least one dot, so an empty version or a bare number
    // fails here even when both programs print it faithfully.
    EXPECT_NE(std::string(KVAPI_PROJECT_VERSION).find('.'), std::string::npos);
}

// Only the exit status and the presence of --version in the help output are checked; the rest of
// the help text may change freely.
TEST(ProgramVersion, HelpNamesTheVersionOption)
{
    for (const char* program : {KVCAM_EXECUTABLE, KVSIM_EXECUTABLE}) {
        kvtest::ChildProcess run(program, {"--help"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(5000ms), 0) << program;
        EXPECT_NE(run.out().find("--version"), std::string::npos) << program;
    }
}

} // namespace

#endif
