// kvcam's firmware upload and factory group, run as programs against kvsim,
// which keeps its flash in a file across restarts.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "Bitstream.h"
#include "support/KvsimProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* c_address = "127.0.0.7";

class KvcamFirmware : public kvtest::KvsimProcessFixture {
protected:
    KvcamFirmware() : KvsimProcessFixture(c_address, "kvcam-firmware-", 10000ms) {}

    using Outcome = kvtest::ProgramRun;
    // With atCamera false no --address is given, which the help, usage-error and unreadable-file
    // runs use because kvcam must stop before any camera is looked for; each run gets 60 s.
    Outcome kvcam(std::vector<std::string> arguments, bool atCamera = true)
    {
        if (atCamera)
            arguments.insert(arguments.begin(), {"--address", c_address});
        return runProgram(KVCAM_EXECUTABLE, arguments, 60000ms);
    }

    // Files land in the fixture's home folder, so every path handed to kvcam lies beside the
    // camera's flash file.
    std::string file(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = m_home + "/" + name;
        kvtest::writeFile(path, bytes);
        return path;
    }
};

TEST_F(KvcamFirmware, UploadsWithConfirmationGivenAndTheFlashFileKeepsTheNewFirmwareAcrossARestart)
{
    const std::string flash = m_home + "/camera.flash";
    // The --flash file lets kvsim keep its flash across the stopCamera and startCamera below; the
    // restart passes the same arguments, so only the flash can carry the new revision.
    startCamera({"--model", "Brisa", "--firmware", "23", "--flash", flash});
    kvtest::BitstreamLayout layout;
    // Revision 61 is the value the info output after the restart must show.
    layout.revision = 61;
    layout.payloadBytes = 3000;
    const std::string path = file("brisa.bit", kvtest::makeBitstream(layout));

    // Without --yes and without a terminal to ask at, nothing is sent.
    Outcome run = kvcam({"firmware", path});
    // Status 2, a usage error, with the refusal on standard error.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("confirm with --yes"), std::string::npos) << run.err;

    run = kvcam({"firmware", path, "--yes"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Power the camera off and on again"), std::string::npos) << run.out;

    // The camera is stopped first, so the flash file is checked only after kvsim has let it go.
    stopCamera();
    ASSERT_TRUE(std::filesystem::exists(flash));
    startCamera({"--model", "Brisa", "--firmware", "23", "--flash", flash});
    run = kvcam({"info"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Firmware revision:"), std::string::npos);
    // The search looks for "61" anywhere in the output, not only on the revision line.
    EXPECT_NE(run.out.find("61"), std::string::npos) << run.out;
}

TEST_F(KvcamFirmware, AFileForAnotherModelIsRefusedBeforeAnythingIsSent)
{
    startCamera({"--model", "Brisa", "--firmware", "23"});
    kvtest::BitstreamLayout layout;
    // This user id belongs to another model: the refusal expected below names that model as
    // BrisaBC455 and contrasts it with the running Brisa.
    layout.userId = "7CA50009";
    const std::string path = file("bc455.bit", kvtest::makeBitstream(layout));
    const Outcome run = kvcam({"firmware", path, "--yes"});
    // Status 1, not 2: the mismatch can only be known once the camera's model is read.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("is firmware for BrisaBC455 cameras, not for this Brisa; nothing was sent"), std::string::npos)
        << run.err;
    // A file that cannot be read is a usage error, found before the camera is looked for.
    const Outcome missing = kvcam({"firmware", m_home + "/missing.bit"}, false);
    EXPECT_EQ(missing.status, 2) << missing.err;
}

// The file is checked as the upload will check it before kvcam asks for a
// confirmation: a file that is no firmware file, or is made for another
// camera or FPGA platform, is refused without the question.
TEST_F(KvcamFirmware, TheFileIsCheckedBeforeTheQuestion)
{
    // noSync has a valid header, followed by 2000 bytes of 0x5A in place of any sync word.
    kvtest::BitstreamLayout plain;
    std::vector<unsigned char> noSync = kvtest::bitstreamHeader(plain);
    noSync.insert(noSync.end(), 2000, 0x5A);
    kvtest::BitstreamLayout badId;
    badId.userId = "7CA5ZZZZ";
    // A user id that passes, but built for a different FPGA part, so only the platform check can
    // refuse it.
    kvtest::BitstreamLayout artix;
    artix.userId = "7CA50009";
    artix.part = "xcau20p-sfvb784";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* model; // the camera; null: refused before one is looked for
        int status;
        std::string message;
    } cases[] = {
        {"text.bit", std::vector<unsigned char>(300, 'x'), nullptr, 2, "has no bitstream header in its first 128 bytes"},
        {"nosync.bit", noSync, nullptr, 2, "holds no FPGA sync word"},
        {"badid.bit", kvtest::makeBitstream(badId), nullptr, 2, "has a user id whose model is not hexadecimal: 7CA5ZZZZ"},
        {"empty.bit", {}, nullptr, 2, "is empty"},
        {"artix.bit", kvtest::makeBitstream(artix), "BrisaBC455", 1,
         "is made for the FPGA part xcau20p-sfvb784, not for this camera's Kintex UltraScale+ platform; nothing was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.bytes);
        // Only the case that passes every file check needs a camera; the others must fail before
        // one is looked for, with no address given.
        if (c.model)
            startCamera({"--model", c.model});
        // No --yes, and no terminal to ask at.
        const Outcome run = kvcam({"firmware", path}, c.model != nullptr);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Any confirmation prompt in standard error means the question came before the check.
        EXPECT_EQ(run.err.find("confirm with --yes"), std::string::npos) << "asked before the file was checked: " << run.err;
        stopCamera();
    }
}

TEST_F(KvcamFirmware, FactoryOperationsAreAGroupOfTheirOwnWithAWarning)
{
    const Outcome help = kvcam({"--help"}, false);
    // An entry in the everyday command list would appear as "\n  factory"; the main help must
    // instead point to the factory group's own help.
    EXPECT_EQ(help.out.find("\n  factory"), std::string::npos) << "factory is in the everyday list";
    EXPECT_NE(help.out.find("kvcam factory --help"), std::string::npos);
    const Outcome factoryHelp = kvcam({"factory", "--help"}, false);
    EXPECT_NE(factoryHelp.out.find("WARNING"), std::string::npos) << factoryHelp.out;
    // An unknown factory operation is a usage error, found before any camera is needed.
    EXPECT_EQ(kvcam({"factory", "erase-everything"}, false).status, 2);

    startCamera({"--model", "Brisa", "--firmware", "23"});
    Outcome run = kvcam({"factory", "serial", "BR694M-24011543"});
    // A serial write must be refused with status 1 until factory unlock has run.
    EXPECT_EQ(run.status, 1) << "written before the unlock: " << run.out << run.err;
    EXPECT_EQ(kvcam({"factory", "unlock"}).status, 0);
    run = kvcam({"factory", "serial", "BR694M-24011543"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    run = kvcam({"info"});
    // The serial number written by the factory group shows up in info, read back from the camera.
    EXPECT_NE(run.out.find("BR694M-24011543"), std::string::npos) << run.out;
    run = kvcam({"factory", "memory-word", "5"});
    EXPECT_NE(run.out.find("23045"), std::string::npos) << run.out; // 0x5A05
}

} // namespace

#endif
