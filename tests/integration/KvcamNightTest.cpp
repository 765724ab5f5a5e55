// kvcam capture through an unattended night, run as programs: kvsim as its own
// process reboots (or is killed and started again) in the middle of a sequence,
// and the output disk fills up or turns read-only.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "support/ChildProcess.h"
#include "integration/JsonValue.h"
#include "unit/capture/FitsCheck.h"
#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using capturetest::TempFolder;
using kvtest::ChildProcess;
using kvtest::JsonValue;

constexpr const char* c_address = "127.0.0.12";

// A camera that reports its cooler, whose sensor cools and warms at once, with small packets.
constexpr const char* c_camera = R"(preset: Brisa
firmwareRevision: 23
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
images: { packetPixels: 256 }
)";

class KvcamNight : public ::testing::Test {
protected:
    void SetUp() override { TempFolder::write(m_home / "camera.yml", c_camera); }

    // kvsim at the test's address, reading faults from its standard input.
    std::unique_ptr<ChildProcess> startKvsim()
    {
        return kvtest::startObservedKvsim(KVSIM_EXECUTABLE, {"--config", m_home / "camera.yml", "--quiet"}, c_address);
    }

    std::unique_ptr<ChildProcess> startKvcam(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--address", c_address});
        return std::make_unique<ChildProcess>(KVCAM_EXECUTABLE, arguments, m_home.path());
    }

    // The JSON lines of kvcam's standard output.
    static std::vector<JsonValue> jsonLines(const std::string& text)
    {
        std::vector<JsonValue> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            try {
                lines.push_back(JsonValue::parse(line));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not JSON (" << e.what() << "): " << line;
            }
        }
        return lines;
    }

    TempFolder m_home;
    TempFolder m_files;
};

// The camera reboots during the second frame, or its kvsim is killed then and
// started again at the same address: kvcam waits for it, the library sets its
// cooler on again at the set-point, kvcam waits until the sensor is cold again
// and takes the frame again; every frame of the sequence is written.
TEST_F(KvcamNight, ASequenceGoesOnAfterTheCameraReboots)
{
    struct Case {
        const char* name;
        bool restartProcess; // else kvsim's own reboot
    };
    const Case cases[] = {{"kvsim's reboot", false}, {"kvsim killed and started again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> kvsim = startKvsim();
        ASSERT_TRUE(kvsim);
        auto kvcam = startKvcam({"capture", "--count", "4", "--exposure", "0.5", "--cool", "-5", "--retries", "1",
                                 "--wait-camera", "60", "--subframe", "0,0,32,16", "--json", "--out",
                                 m_files / "night_{n}.fits"});
        ASSERT_TRUE(kvcam->waitForOutput("night_0001.fits", 30s)) << kvcam->out() << kvcam->err();
        if (c.restartProcess) {
            kvsim->signal(SIGKILL);
            ASSERT_GE(kvsim->wait(5s), 0);
            kvsim = startKvsim();
            ASSERT_TRUE(kvsim);
        } else {
            kvsim->type("reboot 2.5");
        }
        ASSERT_EQ(kvcam->wait(60s), 0) << kvcam->out() << kvcam->err();

        const auto lines = jsonLines(kvcam->out());
        ASSERT_FALSE(lines.empty());
        const JsonValue& summary = lines.back()["summary"];
        EXPECT_EQ(summary["files"].number, 4);
        EXPECT_GE(summary["cameraReboots"].number, 1);
        ASSERT_GE(summary["failed"].number, 1) << kvcam->out();
        EXPECT_EQ(summary["retried"].number, summary["failed"].number);
        EXPECT_EQ(summary["failures"][0]["frame"].number, 2);
        EXPECT_TRUE(summary["failures"][0]["cameraAway"].boolean);
        EXPECT_TRUE(summary["lost"].items.empty());
        // The library's word on the reboot, as it came.
        std::vector<std::string> events;
        for (const JsonValue& line : lines)
            if (line.has("event"))
                events.push_back(line["event"].string);
        EXPECT_NE(std::find(events.begin(), events.end(), "cameraRebooted"), events.end()) << kvcam->out();
        EXPECT_NE(std::find(events.begin(), events.end(), "cameraRestored"), events.end()) << kvcam->out();

        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(n);
            const std::string path = m_files / ("night_000" + std::to_string(n) + ".fits");
            EXPECT_EQ(fitstest::fitsverifyProblems(path), "");
            const auto hdus = fitstest::readFits(path);
            ASSERT_EQ(hdus.size(), 1u);
            // Every frame was taken cold: after the reboot kvcam waited for the set-point again.
            EXPECT_EQ(hdus[0].text("SET-TEMP"), "-5.");
            EXPECT_NEAR(hdus[0].number("CCD-TEMP"), -5.0, 1.0);
        }
        // The camera itself runs its cooler at the set-point again.
        kvsim->type("state");
        EXPECT_TRUE(kvsim->waitForOutput("cooler on at -5 C", 10s)) << kvsim->out() << kvsim->err();
        kvsim->signal(SIGTERM);
        EXPECT_EQ(kvsim->wait(5s), 0);
        std::filesystem::remove_all(m_files.path());
        std::filesystem::create_directory(m_files.path());
    }
}

// A camera that stays away longer than --wait-camera ends the sequence with
// the reason; the files written stay.
TEST_F(KvcamNight, ACameraThatStaysAwayEndsTheSequenceAfterTheWait)
{
    std::unique_ptr<ChildProcess> kvsim = startKvsim();
    ASSERT_TRUE(kvsim);
    auto kvcam = startKvcam({"capture", "--count", "3", "--exposure", "0.5", "--retries", "2", "--wait-camera", "1",
                             "--subframe", "0,0,32,16", "--out", m_files / "away_{n}.fits"});
    ASSERT_TRUE(kvcam->waitForOutput("away_0001.fits", 30s)) << kvcam->err();
    kvsim->type("silent on");
    EXPECT_EQ(kvcam->wait(60s), 1) << kvcam->out() << kvcam->err();
    EXPECT_NE(kvcam->err().find("kvcam: The camera did not answer for "), std::string::npos) << kvcam->err();
    EXPECT_NE(kvcam->err().find("(--wait-camera): "), std::string::npos) << kvcam->err();
    EXPECT_NE(kvcam->out().find("1 of 3"), std::string::npos) << kvcam->out();
    EXPECT_EQ(m_files.names(), std::vector<std::string>{"away_0001.fits"});
}

// A camera that does not answer yet when the sequence starts (rebooting, or
// its answers lost for a while) is looked for again within --wait-camera.
TEST_F(KvcamNight, ACameraNotAnsweringYetIsWaitedFor)
{
    auto kvsim = std::make_unique<ChildProcess>(
        KVSIM_EXECUTABLE, std::vector<std::string>{"--config", m_home / "camera.yml", "--address", c_address, "--silent"},
        "", ChildProcess::Input::Pipe);
    ASSERT_TRUE(kvsim->waitForOutput("answering on", 10s)) << kvsim->out() << kvsim->err();
    auto kvcam = startKvcam({"capture", "--exposure", "0.1", "--wait-camera", "60", "--subframe", "0,0,32,16", "--out",
                             m_files / "late_{n}.fits"});
    // Its discovery reached the camera, which said nothing.
    ASSERT_TRUE(kvsim->waitForOutput("GetCameraInfo", 10s)) << kvsim->out() << kvsim->err();
    kvsim->type("silent off");
    EXPECT_EQ(kvcam->wait(60s), 0) << kvcam->out() << kvcam->err();
    EXPECT_EQ(m_files.names(), std::vector<std::string>{"late_0001.fits"});
}

// Where a file may grow no larger than the process's limit (SIGXFSZ ignored,
// as a shell's `ulimit -f` leaves it), the write fails with EFBIG: the sequence
// stops before another exposure, with the cause, and no part of the file stays.
TEST_F(KvcamNight, AFileSizeLimitStopsTheSequenceAndLeavesNoPartOfTheFile)
{
    std::unique_ptr<ChildProcess> kvsim = startKvsim();
    ASSERT_TRUE(kvsim);
    const std::vector<std::string> arguments = {
        "-c", "ulimit -f 8 && trap '' XFSZ && exec \"$0\" \"$@\"", KVCAM_EXECUTABLE, "--address", c_address,
        "capture", "--count", "3", "--exposure", "0.1", "--retries", "2", "--subframe", "0,0,64,48", "--out",
        m_files / "big_{n}.fits"};
    ChildProcess kvcam("/bin/sh", arguments, m_home.path());
    EXPECT_EQ(kvcam.wait(30s), 1) << kvcam.out() << kvcam.err();
    EXPECT_NE(kvcam.err().find("kvcam: Cannot write " + m_files / "big_0001.fits" +
                               ": the file is larger than this process may write (File too large); the sequence "
                               "stopped at frame 1 of 3, keeping 0 complete files\n"),
              std::string::npos)
        << kvcam.err();
    EXPECT_TRUE(m_files.names().empty()) << m_files.names().front();
}

// A mount namespace of this process's own, with a small tmpfs on `folder`;
// false where none can be made here.
bool privateTmpfs(const std::string& folder)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // What is mounted here stays here.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// Fills the file system of `ballast` up to its last 4 KiB with that file.
void fillUpTo4KiB(const std::string& ballast)
{
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'x');
    off_t size = 0;
    for (;;) {
        const ssize_t written = ::write(fd, block.data(), block.size());
        if (written <= 0)
            break;
        size += written;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(block.size())), 0);
    ::close(fd);
}

// The disk fills up (with room for part of a file left), or turns read-only,
// after the first file: kvcam stops at once with the cause, keeps the complete
// file and leaves no part of the next one.
TEST_F(KvcamNight, AFullOrReadOnlyDiskStopsTheSequenceAndKeepsTheCompleteFiles)
{
    if (!privateTmpfs(m_files.path()))
        GTEST_SKIP() << "no mount namespace with a tmpfs of its own can be made here";
    std::unique_ptr<ChildProcess> kvsim = startKvsim();
    ASSERT_TRUE(kvsim);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> fault;
        std::string cause;
    };
    const std::string ballast = m_files / ".ballast";
    const Case cases[] = {
        {"full", [&](const std::string&) { fillUpTo4KiB(ballast); }, "the disk is full (No space left on device)"},
        {"read-only",
         [&](const std::string&) {
             ASSERT_EQ(::mount("tmpfs", m_files.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                 << std::strerror(errno);
         },
         "the disk is read-only (Read-only file system)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_files / c.name;
        std::filesystem::create_directory(folder);
        auto kvcam = startKvcam({"capture", "--count", "4", "--exposure", "0.5", "--retries", "3", "--subframe",
                                 "0,0,64,48", "--out", folder + "/frame_{n}.fits"});
        ASSERT_TRUE(kvcam->waitForOutput("wrote " + folder + "/frame_0001.fits", 30s)) << kvcam->err();
        c.fault(folder);
        EXPECT_EQ(kvcam->wait(30s), 1) << kvcam->out() << kvcam->err();
        EXPECT_NE(kvcam->err().find("kvcam: Cannot write " + folder + "/frame_0002.fits: " + c.cause +
                                    "; the sequence stopped at frame 2 of 4, keeping 1 complete file\n"),
                  std::string::npos)
            << kvcam->err();
        EXPECT_NE(kvcam->out().find("1 of 4"), std::string::npos) << kvcam->out();
        // Nothing of the second file, under any name; the first is whole.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"frame_0001.fits"});
        EXPECT_EQ(fitstest::fitsverifyProblems(folder + "/frame_0001.fits"), "");
        EXPECT_EQ(fitstest::readFits(folder + "/frame_0001.fits").size(), 1u);
        std::error_code ignored;
        std::filesystem::remove(ballast, ignored);
    }
    ::umount2(m_files.path().c_str(), MNT_DETACH);
}

} // namespace

#endif
