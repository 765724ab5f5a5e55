// The client layer's check of a firmware file, on files made as the FPGA tools
// make them: what it refuses for every camera, and which cameras take a file.
#include "client/FirmwareFile.h"

#include "Bitstream.h"
#include "unit/capture/TempFolder.h"

#include <kvapi/kvapi_factory.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using kv::ICamera;
using kvtest::BitstreamLayout;

kvclient::FirmwareFile inspect(const std::vector<unsigned char>& bytes)
{
    return kvclient::inspectFirmware(bytes.data(), bytes.size());
}

BitstreamLayout layout(const std::string& userId, const std::string& part = "xc7a50tcsg325")
{
    BitstreamLayout l;
    l.userId = userId;
    l.part = part;
    return l;
}

TEST(FirmwareFile, RefusesWhatIsNoFirmwareFile)
{
    std::vector<unsigned char> noSync = kvtest::bitstreamHeader(BitstreamLayout());
    noSync.insert(noSync.end(), 500, 0x5A);
    std::vector<unsigned char> syncTooEarly = {0xAA, 0x99, 0x55, 0x66};
    const auto header = kvtest::bitstreamHeader(BitstreamLayout());
    syncTooEarly.insert(syncTooEarly.end(), header.begin(), header.end());
    BitstreamLayout late;
    late.gapBeforeD = 100; // field d begins past the header's 128 bytes
    BitstreamLayout noPart;
    noPart.part = "";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* problem;
    } cases[] = {
        {"empty", {}, "is empty"},
        {"text", std::vector<unsigned char>(300, 'x'), "has no bitstream header in its first 128 bytes"},
        {"field d too late", kvtest::makeBitstream(late), "has no bitstream header in its first 128 bytes"},
        {"no user id", kvtest::makeBitstream(layout("")), "has no user id in its bitstream header"},
        {"no part", kvtest::makeBitstream(noPart), "names no FPGA part in its bitstream header"},
        {"model not hexadecimal", kvtest::makeBitstream(layout("7CA5ZZZZ")),
         "has a user id whose model is not hexadecimal: 7CA5ZZZZ"},
        {"no model", kvtest::makeBitstream(layout("7CA5FFFF")), "has a user id that names no model: 7CA5FFFF"},
        {"no sync word", noSync, "holds no FPGA sync word"},
        {"sync word before byte 4", syncTooEarly, "has its FPGA sync word before byte 4"},
        {"larger than any flash", std::vector<unsigned char>(0x1000001, 0), "more than any camera's flash takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = inspect(c.bytes);
        EXPECT_FALSE(file);
        EXPECT_NE(file.problem.find(c.problem), std::string::npos) << file.problem;
    }
}

TEST(FirmwareFile, SaysWhichCamerasTakeAFile)
{
    const int kintex = kv::Factory::IFactoryCamera::KintexUltraScalePlus;
    const int artix = kv::Factory::IFactoryCamera::ArtixUltraScalePlus;
    const int unread = 2147483647;
    const struct {
        BitstreamLayout file;
        ICamera::Model camera;
        int platform;
        const char* mismatch; // empty: taken
    } cases[] = {
        {layout("7CA50000"), ICamera::Brisa, unread, ""},
        // A user id of another form names no model: a Brisa file.
        {layout("ABCD0009"), ICamera::Brisa, unread, ""},
        {layout("ABCD0009"), ICamera::Vireo, unread, "is firmware for Brisa cameras, not for this Vireo"},
        {layout("7CA50009"), ICamera::Brisa, unread, "is firmware for BrisaBC455 cameras, not for this Brisa"},
        // The IMX platform cameras share their files, and check the FPGA part.
        {layout("7CA50009", "xcku3p-ffva676"), ICamera::BrisaBC461, unread, ""},
        {layout("7CA50009", "xcku3p-ffva676"), ICamera::BrisaBC455, kintex, ""},
        {layout("7CA50009", "xcau20p-sfvb784"), ICamera::BrisaBC455, artix, ""},
        {layout("7CA5000B", "xcku3p-ffva676"), ICamera::BrisaBC461, unread,
         "is firmware for BrisaBC461 cameras, not for this BrisaBC461 (it takes the files of BrisaBC455 cameras)"},
        {layout("7CA50009", "xcau20p-sfvb784"), ICamera::BrisaBC455, unread,
         "is made for the FPGA part xcau20p-sfvb784, not for this camera's Kintex UltraScale+ platform"},
        {layout("7CA50009", "xc7a50t"), ICamera::BrisaBC455, kintex,
         "is made for the FPGA part xc7a50t, not for this camera's Kintex UltraScale+ platform"},
        {layout("7CA50009", "xcku3p-ffva676"), ICamera::BrisaBC455, artix,
         "is made for the FPGA part xcku3p-ffva676, not for this camera's Artix UltraScale+ platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.userId + " " + c.file.part);
        const auto file = inspect(kvtest::makeBitstream(c.file));
        ASSERT_TRUE(file) << file.problem;
        EXPECT_EQ(kvclient::firmwareMismatch(file, c.camera, c.platform), c.mismatch);
    }
}

TEST(FirmwareFile, AFileLargerThanTheCamerasFlashFitsOnlyALargerOne)
{
    BitstreamLayout large = layout("7CA50000");
    large.payloadBytes = 0x100000; // over the 1 MiB of a Brisa's partition
    const auto file = inspect(kvtest::makeBitstream(large));
    ASSERT_TRUE(file) << file.problem;
    EXPECT_NE(kvclient::firmwareMismatch(file, ICamera::Brisa, 0).find(" of this camera's flash"), std::string::npos);
}

TEST(FirmwareFile, ReadsOnlyRegularFiles)
{
    capturetest::TempFolder folder;
    const auto bytes = kvtest::makeBitstream(BitstreamLayout());
    capturetest::TempFolder::write(folder / "good.bit", std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(kvclient::readFirmwareFile(folder / "good.bit"));
    EXPECT_EQ(kvclient::readFirmwareFile(folder / "good.bit").bytes, bytes.size());
    EXPECT_EQ(kvclient::readFirmwareFile(folder / "missing.bit").problem, "cannot be read: No such file or directory");
    // A FIFO would block the reader.
    ASSERT_EQ(::mkfifo((folder / "fifo.bit").c_str(), 0600), 0);
    EXPECT_EQ(kvclient::readFirmwareFile(folder / "fifo.bit").problem, "is not a regular file");
    EXPECT_EQ(kvclient::readFirmwareFile(folder.path()).problem, "is not a regular file");
}

} // namespace
