#include "support/ChildProcess.h"
#include "integration/UdpClient.h"
#include "unit/sim/SimFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// kvsim run as a process; its standard output and error read as one.
class Kvsim : public kvtest::ChildProcess {
public:
    // withInput: the standard input is a pipe the test writes to; else /dev/null.
    explicit Kvsim(std::vector<std::string> arguments, bool withInput = false)
        : ChildProcess(KVSIM_EXECUTABLE, std::move(arguments), "", withInput ? Input::Pipe : Input::None)
    {
    }
    // Waits at most five seconds by default; the tests compare the result with the exit status
    // they expect: 0 after a signal, 2 for refused settings, 1 for a taken address.
    int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) { return ChildProcess::wait(timeout); }
    // Standard output comes first, then standard error, so lines from the two streams lose their
    // order; the tests only search for substrings.
    std::string output() const { return out() + err(); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        return ChildProcess::waitForOutput(text, timeout);
    }
};

// Asks until the camera answers or the deadline passes: the process needs a moment to bind.
std::optional<UdpClient::Datagram> firstAnswer(UdpClient& client, const std::string& address)
{
    // Each round sends one request and then waits up to 100 ms, so the ten seconds allow roughly a
    // hundred tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        client.send(simframes::request(kv::GetCameraInfo), address);
        if (auto answer = client.receive(std::chrono::milliseconds(100)))
            return answer;
    }
    // Callers assert on this result, so a simulator that never binds ends the test with its log
    // attached.
    return std::nullopt;
}

TEST(KvsimProcess, HelpAndBadOptions)
{
    Kvsim help({"--help"});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.output().find("Usage: kvsim"), std::string::npos);
    EXPECT_NE(help.output().find("BrisaBC455"), std::string::npos);

    // Every bad argument list must give exit status 2 and a message prefixed "kvsim: "; bad[0]
    // labels the failing case.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--warp"}, {"--model", "Nikon"}, {"--drop", "2"}, {"--serial", "XX"}}) {
        Kvsim run(bad);
        EXPECT_EQ(run.wait(), 2) << bad[0];
        EXPECT_NE(run.output().find("kvsim: "), std::string::npos);
    }
}

// The file takes the same limits as the flags, and both name the value and the range.
TEST(KvsimProcess, ConfigFileIsCheckedAsStrictlyAsTheFlags)
{
    struct Case {
        const char* flag;
        const char* value;
        const char* file;  // the same setting in a file
        const char* range; // as both messages give it
    };
    const Case cases[] = {
        {"--foreign", "4294967295", "faults: { foreignBefore: 4294967295 }", "a whole number from 0 to 100"},
        {"--truncated", "-1", "faults: { truncatedBefore: -1 }", "a whole number from 0 to 100"},
        {"--delay", "4294967295", "faults: { answerDelayMs: 4294967295 }", "a whole number from 0 to 60000"},
        {"--drop", "2.0", "faults: { dropAnswers: 2.0 }", "a number from 0 to 1"},
        {"--drop-images", "-1", "faults: { dropImageDatagrams: -1 }", "a number from 0 to 1"},
        {"--drop", "nan", "faults: { dropAnswers: nan }", "a number from 0 to 1"},
        {"--sensors", "0", "sensors: 0", "a whole number from 1 to 2"},
        {"--firmware", "70000", "firmware: 70000", "a whole number from 0 to 65535"},
        {"--seed", "-1", "faults: { seed: -1 }", "a whole number from 0 to 18446744073709551615"},
    };
    // The process id in the name keeps concurrent test runs from sharing one file.
    const std::string file = ::testing::TempDir() + "kvsim-limits-" + std::to_string(::getpid()) + ".yml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // For the first case this is " takes a whole number from 0 to 100, not '4294967295'".
        const std::string refusal = std::string(" takes ") + c.range + ", not '" + c.value + "'";
        Kvsim flag({c.flag, c.value, "--address", "127.0.0.4", "--no-stdin"});
        EXPECT_EQ(flag.wait(), 2);
        // The flag message must also name the flag after "kvsim: ", while for the file only the
        // shared refusal text is required.
        EXPECT_NE(flag.output().find(std::string("kvsim: ") + c.flag + refusal), std::string::npos) << flag.output();

        // The temporary stream is flushed and closed at the end of this statement, before kvsim
        // reads the file.
        std::ofstream(file) << c.file << "\n";
        Kvsim config({"--config", file, "--address", "127.0.0.4", "--no-stdin"});
        EXPECT_EQ(config.wait(), 2);
        EXPECT_NE(config.output().find(refusal), std::string::npos) << config.output();
    }
    std::remove(file.c_str());
}

TEST(KvsimProcess, ConfigFromADeviceWithoutEndIsRefused)
{
    // /dev/zero never reaches an end, so the read must stop at a size limit and be refused rather
    // than read forever.
    Kvsim run({"--config", "/dev/zero", "--address", "127.0.0.4", "--no-stdin"});
    EXPECT_EQ(run.wait(), 2);
    EXPECT_NE(run.output().find("kvsim: /dev/zero: larger than"), std::string::npos) << run.output();
}

TEST(KvsimProcess, AnswersOnItsAddressLogsAndStopsOnSigterm)
{
    // With DeviceBusy:1 the test expects the first answer to carry DeviceBusy and the following
    // GetCameraInfo to succeed.
    Kvsim kvsim({"--address", "127.0.0.4", "--model", "BrisaBC455", "--firmware", "29", "--status",
                 "DeviceBusy:1", "--no-stdin"});
    ASSERT_TRUE(kvsim.started());
    UdpClient client;
    const auto refused = firstAnswer(client, "127.0.0.4");
    ASSERT_TRUE(refused) << kvsim.output();
    // The answer must come from port 6363 on the simulator's own address.
    EXPECT_EQ(refused->source, "127.0.0.4:6363");
    EXPECT_EQ(static_cast<uint8_t>(refused->bytes->data[4]), kv::DeviceBusy);
    const auto info = client.exchange(simframes::request(kv::GetCameraInfo), "127.0.0.4");
    ASSERT_TRUE(info);
    // Model 9, firmware 29.
    EXPECT_EQ(static_cast<uint8_t>(info->bytes->data[10]), kv::ICamera::BrisaBC455);
    EXPECT_EQ(static_cast<uint8_t>(info->bytes->data[15]), 29);

    kvsim.signal(SIGTERM);
    EXPECT_EQ(kvsim.wait(), 0);
    const std::string log = kvsim.output();
    EXPECT_NE(log.find("answering on 127.0.0.4:6363"), std::string::npos) << log;
    EXPECT_NE(log.find("GetCameraInfo Success"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGTERM, stopping"), std::string::npos) << log;
}

// A BrisaBC2020 sends its frames over USB3 only: served on UDP, kvsim says so
// at start, even when quiet, whether the camera comes from a preset or a file.
TEST(KvsimProcess, SaysAtStartWhenItsCameraCannotSendImagesOverUdp)
{
    const std::string file = ::testing::TempDir() + "kvsim-bc2020-" + std::to_string(::getpid()) + ".yml";
    // The camera comes only from the preset here, with no --model flag.
    std::ofstream(file) << "preset: BrisaBC2020\n";
    struct Case {
        std::vector<std::string> camera;
        bool warned;
    };
    const Case cases[] = {
        {{"--model", "BrisaBC2020"}, true}, {{"--config", file}, true}, {{"--model", "BrisaBC455"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera.back());
        std::vector<std::string> arguments = c.camera;
        // --quiet is added to every case, so the warning must appear even when quiet.
        arguments.insert(arguments.end(), {"--address", "127.0.0.4", "--no-stdin", "--quiet"});
        Kvsim kvsim(arguments);
        // Waiting for startup ensures the start-time warning has been printed before SIGTERM
        // arrives.
        ASSERT_TRUE(kvsim.waitForOutput("answering on")) << kvsim.output();
        kvsim.signal(SIGTERM);
        EXPECT_EQ(kvsim.wait(), 0);
        const std::string warning = "kvsim: warning: a BrisaBC2020 sends its images over USB3 only: on UDP its "
                                    "downloads fail with \"Unimplemented for this interface\"";
        EXPECT_EQ(kvsim.output().find(warning) != std::string::npos, c.warned) << kvsim.output();
    }
    std::remove(file.c_str());
}

// The answer's status byte, once the command typed has taken effect.
uint8_t statusOnceTaken(UdpClient& client, uint8_t wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // 255 stands for no answer yet, both before the first request and when a request goes
    // unanswered.
    uint8_t status = 255;
    // Commands typed on stdin take effect at some later point, so the status is polled until it
    // matches or five seconds pass. The last status seen is returned so a failure shows it.
    while (std::chrono::steady_clock::now() < deadline && status != wanted) {
        const auto answer = client.exchange(simframes::request(kv::GetCameraStatus), "127.0.0.4");
        status = answer ? static_cast<uint8_t>(answer->bytes->data[4]) : 255;
    }
    return status;
}

TEST(KvsimProcess, TakesFaultCommandsWhileRunning)
{
    // No --no-stdin here, because type() needs the pipe.
    Kvsim kvsim({"--address", "127.0.0.4", "--model", "BrisaCMOS"}, true);
    UdpClient client;
    ASSERT_TRUE(firstAnswer(client, "127.0.0.4")) << kvsim.output();
    kvsim.type("status ImageNotAvailable 1000");
    EXPECT_EQ(statusOnceTaken(client, kv::ImageNotAvailable), kv::ImageNotAvailable);
    kvsim.type("clear");
    EXPECT_EQ(statusOnceTaken(client, kv::Success), kv::Success);
    kvsim.type("teleport");
    // state is typed after teleport, so once its output appears, the unknown-command message is
    // expected to be there already.
    kvsim.type("state");
    EXPECT_TRUE(kvsim.waitForOutput("requests received")) << kvsim.output();
    EXPECT_NE(kvsim.output().find("Unknown command 'teleport'"), std::string::npos) << kvsim.output();
    kvsim.signal(SIGTERM);
    EXPECT_EQ(kvsim.wait(), 0);
}

TEST(KvsimProcess, StopsOnSigintAndFailsWhenItsAddressIsTaken)
{
    Kvsim first({"--address", "127.0.0.4", "--quiet", "--no-stdin"});
    UdpClient client;
    // The first instance must have bound its address before the second one tries.
    ASSERT_TRUE(firstAnswer(client, "127.0.0.4"));
    Kvsim second({"--address", "127.0.0.4", "--no-stdin"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.output().find("Cannot bind 127.0.0.4:6363"), std::string::npos) << second.output();
    // SIGINT must stop the simulator with status 0, just as SIGTERM does.
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 0);
}

} // namespace
