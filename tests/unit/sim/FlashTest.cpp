/*
 * Exercises the simulated Flash chip: an erase sets bits to 1, a write can only clear them, and
 * operations are refused while an erase runs. Write protection is controlled through the status
 * register, and the golden region is never writable. Tests also save the contents to a file, load
 * them back, and parse the daemon's flash options from the command line. Each call takes the
 * current TimePoint explicitly, so a test lets an erase finish by passing a later time.
 */
#include "daemon/CommandLine.h"
#include "firmware/Flash.h"

#include "unit/logging/LogFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using kvsim::Flash;

namespace {

// Zero of simulated time; tests add durations to it to step past erases.
const kvsim::TimePoint c_start{};

// Builds a Flash whose user image revision is 30 and clears write protection, because a fresh
// Flash refuses writes and erases, as the protected test shows.
Flash unprotected(kv::ICamera::Model model = kv::ICamera::Brisa)
{
    Flash flash(model, kvsim::FlashConfig(), 30);
    uint8_t status = 0;
    EXPECT_EQ(flash.writeStatus(Flash::c_unprotected, c_start, status), kv::Success);
    return flash;
}

} // namespace

TEST(Flash, AnEraseSetsEveryBitAndAWriteOnlyClearsBits)
{
    Flash flash = unprotected();
    // userStart is the first byte of the user partition; every write in this test lands above it.
    const uint32_t start = flash.geometry().userStart();
    EXPECT_EQ(flash.userImageRevision(), 30);
    // Each byte clears one nibble, so comparing against the bytes read beforehand shows the write
    // leaving the AND of old and new.
    const unsigned char first[] = {0xF0, 0x0F};
    // Over the factory image, without an erase: the AND of both.
    const auto before = flash.bytes(start + 100, 2);
    ASSERT_EQ(flash.write(start + 100, first, 2, c_start), kv::Success);
    EXPECT_EQ(flash.bytes(start + 100, 2), (std::vector<unsigned char>{static_cast<unsigned char>(before[0] & 0xF0),
                                                                         static_cast<unsigned char>(before[1] & 0x0F)}));
    ASSERT_EQ(flash.eraseSector(flash.geometry().firstUserSector(), c_start), kv::Success);
    // Busy while the sector erases: everything but the chip's status register is refused.
    std::vector<unsigned char> out;
    // Both calls are refused at c_start because the erase has only just begun.
    EXPECT_EQ(flash.read(start, 4, c_start, out), kv::DeviceBusy);
    EXPECT_EQ(flash.write(start, first, 2, c_start), kv::DeviceBusy);
    // One second later the erase is over, and the sector reads back as 0xFF.
    const auto later = c_start + std::chrono::seconds(1);
    ASSERT_EQ(flash.read(start + 100, 2, later, out), kv::Success);
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 0xFF}));
    // Erasing the first user sector also wipes the stored revision, so userImageRevision yields
    // nothing.
    EXPECT_FALSE(flash.userImageRevision());
}

TEST(Flash, TheGoldenPartitionAndAProtectedFlashAreNeverChanged)
{
    Flash flash(kv::ICamera::BrisaCMOS, kvsim::FlashConfig(), 5);
    const unsigned char zero[] = {0};
    // A freshly built Flash is write-protected: changes to the user partition fail with
    // DeviceError, not InvalidParameter.
    EXPECT_EQ(flash.write(flash.geometry().userStart(), zero, 1, c_start), kv::DeviceError);
    EXPECT_EQ(flash.erasePartition(c_start), kv::DeviceError);
    uint8_t status = 0;
    ASSERT_EQ(flash.writeStatus(Flash::c_unprotected, c_start, status), kv::Success);
    EXPECT_EQ(status, Flash::c_unprotected);
    // Even when unprotected, address 0 and sectors 0, 63 and 128 are refused as bad parameters
    // rather than device errors.
    EXPECT_EQ(flash.write(0, zero, 1, c_start), kv::InvalidParameter);
    EXPECT_EQ(flash.eraseSector(0, c_start), kv::InvalidParameter);
    EXPECT_EQ(flash.eraseSector(63, c_start), kv::InvalidParameter);
    EXPECT_EQ(flash.eraseSector(128, c_start), kv::InvalidParameter);
    // A 2-byte write that starts at the last byte would run past the end, so it is refused.
    EXPECT_EQ(flash.write(flash.geometry().totalBytes() - 1, zero, 2, c_start), kv::InvalidParameter);
    // A status value other than the known ones is refused.
    EXPECT_EQ(flash.writeStatus(0x42, c_start, status), kv::InvalidParameter);
}

TEST(Flash, StatusRegisterFormShowsTheBusyBitDuringAnErase)
{
    kvsim::FlashConfig config;
    config.statusFormat = kvsim::FlashStatusFormat::Register;
    Flash flash(kv::ICamera::Brisa, config, 1);
    uint8_t status = 0;
    ASSERT_EQ(flash.readStatus(c_start, status), kv::Success);
    // In Register form the initial status shows the raw protection bits, and after unprotecting
    // the register reads 0 instead of echoing c_unprotected.
    EXPECT_EQ(status, Flash::c_registerProtection);
    ASSERT_EQ(flash.writeStatus(Flash::c_unprotected, c_start, status), kv::Success);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(flash.erasePartition(c_start), kv::Success);
    ASSERT_EQ(flash.readStatus(c_start, status), kv::Success);
    // The busy bit is set right after erasePartition starts; 10 s later the erase is done and the
    // register reads 0 again.
    EXPECT_EQ(status, Flash::c_registerBusy);
    ASSERT_EQ(flash.readStatus(c_start + std::chrono::seconds(10), status), kv::Success);
    EXPECT_EQ(status, 0);
}

TEST(Flash, SavedAndLoadedAgainItHoldsTheSameBytes)
{
    // TempHome supplies a temporary home directory to hold the saved file.
    logtest::TempHome home;
    Flash flash = unprotected(kv::ICamera::BrisaBC455);
    const uint32_t start = flash.geometry().userStart();
    const unsigned char bytes[] = {0x12, 0x34, 0x56};
    ASSERT_EQ(flash.erasePartition(c_start), kv::Success);
    // An hour later the partition erase has finished, so the write lands on erased bytes.
    const auto later = c_start + std::chrono::hours(1);
    ASSERT_EQ(flash.write(start + 70000, bytes, 3, later), kv::Success);
    const std::string path = home.path() + "/flash.bin";
    flash.save(path);

    // Built with revision 99, so the checks below show the load replaced this Flash's own image
    // with the saved one.
    Flash loaded(kv::ICamera::BrisaBC455, kvsim::FlashConfig(), 99);
    loaded.load(path);
    // The written bytes come back followed by 0xFF, the golden region matches the saved Flash, and
    // the start of the user partition is still erased.
    EXPECT_EQ(loaded.bytes(start + 70000, 4), (std::vector<unsigned char>{0x12, 0x34, 0x56, 0xFF}));
    EXPECT_EQ(loaded.bytes(0, 64), flash.bytes(0, 64));
    EXPECT_EQ(loaded.bytes(start, 64), std::vector<unsigned char>(64, 0xFF));

    Flash other(kv::ICamera::Brisa, kvsim::FlashConfig(), 1);
    // A file saved for another model is rejected with runtime_error, and so is a missing path.
    EXPECT_THROW(other.load(path), std::runtime_error);
    EXPECT_THROW(other.load(home.path() + "/missing.bin"), std::runtime_error);
}

TEST(Flash, KvsimTakesItsFlashFileAndStatusFormFromTheCommandLine)
{
    const kvsim::DaemonOptions options =
        kvsim::CommandLine::parse({"--model", "BrisaBC455", "--flash", "camera.flash", "--flash-status", "register"});
    ASSERT_TRUE(options.flashFile);
    EXPECT_EQ(*options.flashFile, "camera.flash");
    EXPECT_EQ(options.camera.flash.statusFormat, kvsim::FlashStatusFormat::Register);
    EXPECT_EQ(kvsim::CommandLine::parse({}).camera.flash.statusFormat, kvsim::FlashStatusFormat::Enumerated);
    // Without --flash-status the form defaults to Enumerated, and an unknown form name raises
    // UsageError.
    EXPECT_THROW(kvsim::CommandLine::parse({"--flash-status", "bits"}), kvsim::UsageError);
}
