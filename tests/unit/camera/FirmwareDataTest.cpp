#include "Bitstream.h"

#include "camera/FirmwareData.h"
#include "camera/FirmwareUpload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv;
using kv::firmware::HeaderResult;

namespace {

struct HeaderCase {
    const char* name;
    std::vector<unsigned char> bytes;
    HeaderResult result;
    const char* part;
    const char* userId;
};

std::vector<unsigned char> withFieldA(const std::string& a)
{
    kvtest::BitstreamLayout layout;
    layout.fieldA = a;
    return kvtest::bitstreamHeader(layout);
}

} // namespace

TEST(BitstreamHeader, FieldsAreFoundWithinTheHeaderOrTheFileIsRefused)
{
    kvtest::BitstreamLayout gap;
    gap.gapBeforeD = 128 - 84;
    kvtest::BitstreamLayout justFits;
    justFits.gapBeforeD = 128 - 84 - 1;
    const std::vector<unsigned char> header = kvtest::bitstreamHeader(kvtest::BitstreamLayout());
    // The last field's value ends one byte past the bytes there are.
    std::vector<unsigned char> cutInFile(header.begin(), header.end() - 1);
    const HeaderCase cases[] = {
        {"ordinary", header, HeaderResult::Found, "xc7a50tcsg325", "7CA50000"},
        {"user id last in field a", withFieldA("top;UserID=7CA50009"), HeaderResult::Found, "xc7a50tcsg325", "7CA50009"},
        {"no UserID item", withFieldA("top;Version=1"), HeaderResult::NoHeader, "", ""},
        {"UserID= with nothing after it", withFieldA("top;UserID="), HeaderResult::NoHeader, "", ""},
        {"d at 128", kvtest::bitstreamHeader(gap), HeaderResult::NoHeader, "", ""},
        {"d at 127, value past 128", kvtest::bitstreamHeader(justFits), HeaderResult::CutShort, "", ""},
        {"a value past 128", withFieldA(std::string(120, 'x')), HeaderResult::CutShort, "", ""},
        {"value past the file", cutInFile, HeaderResult::CutShort, "", ""},
        {"empty", {}, HeaderResult::NoHeader, "", ""},
        {"tags only", {'a', 'b', 'c', 'd'}, HeaderResult::CutShort, "", ""},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string part = "stale";
        std::string userId = "stale";
        EXPECT_EQ(firmware::parseBitstreamHeader(c.bytes.data(), c.bytes.size(), part, userId), c.result);
        if (c.result == HeaderResult::Found) {
            EXPECT_EQ(part, c.part);
            EXPECT_EQ(userId, c.userId);
        }
        EXPECT_EQ(firmware::extractBitstreamHeaderFields(c.bytes.data(), c.bytes.size(), part, userId),
                  c.result == HeaderResult::Found);
    }
}

TEST(BitstreamHeader, UserIdsNameAModelOnlyWithFourHexadecimalDigits)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"7CA50009", 9},       {"7CA5000B", 11},      {"7CA5000b", 11},     {"7CA50000", 0},
        {"7CA5000G", 0xFFFF},  {"7CA5 009", 0xFFFF},  {"7CA5-009", 0xFFFF}, {"7CA500090", 0xFFFF},
        {"7CA5009", 0xFFFF},   {"0XFFFFFFFF", 0xFFFF}, {"8CA50009", 0xFFFF}, {"", 0xFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firmware::userIdToCameraModel(c.first), c.second) << c.first;
    }
}

TEST(BitstreamHeader, TheSyncWordSearchStaysWithinTheBytes)
{
    const std::vector<unsigned char> none = {0xAA, 0x99, 0x55, 0x00, 0xAA, 0x99, 0x55};
    EXPECT_EQ(firmware::findSyncWord(none.data(), none.size()), none.size());
    const std::vector<unsigned char> early = {0x01, 0xAA, 0x99, 0x55, 0x66, 0xAA, 0x99, 0x55, 0x66};
    EXPECT_EQ(firmware::findSyncWord(early.data(), early.size()), 1u);
    EXPECT_EQ(firmware::findSyncWord(early.data(), 4), 4u);
    EXPECT_EQ(firmware::findSyncWord(nullptr, 0), 0u);
}

TEST(FlashStatus, TheTwoDefinedValuesAreReadAsSuchAndOtherBytesAsTheStatusRegister)
{
    struct Case {
        uint8_t status;
        bool busy;
        bool locked;
        bool unlocked;
    };
    const Case cases[] = {
        {15, false, true, false},   {240, false, false, true}, {0x1C, false, true, false},
        {0x1D, true, true, false},  {0x00, false, false, true}, {0x01, true, false, true},
        {0x04, false, false, false}, {0x0C, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        const FirmwareUpload::FlashState state = FirmwareUpload::interpret(c.status);
        EXPECT_EQ(state.busy, c.busy);
        EXPECT_EQ(state.locked, c.locked);
        EXPECT_EQ(state.unlocked, c.unlocked);
    }
}

TEST(FirmwareChecks, ModelAndPlatformMismatchesHaveTheirTexts)
{
    EXPECT_EQ(firmware::modelMismatch(9, ICamera::BrisaBC461), "");
    EXPECT_EQ(firmware::modelMismatch(firmware::c_noModel, ICamera::Brisa), "");
    EXPECT_EQ(firmware::modelMismatch(11, ICamera::BrisaBC461).rfind("We were unable to identify", 0), 0u);
    EXPECT_EQ(firmware::modelMismatch(7, ICamera::Brisa).rfind("This firmware file is for Vireo E branded", 0), 0u);
    EXPECT_FALSE(firmware::modelMismatch(3, ICamera::Brisa).empty());

    const int never = 2147483647;
    EXPECT_TRUE(firmware::bitstreamMatchesTargetPlatform(ICamera::BrisaBC455, never, "xcku3p-ffva676"));
    EXPECT_FALSE(firmware::bitstreamMatchesTargetPlatform(ICamera::BrisaBC455, never, "xcau20p"));
    EXPECT_TRUE(firmware::bitstreamMatchesTargetPlatform(ICamera::BrisaBC461, 1, "xcau20p"));
    EXPECT_FALSE(firmware::bitstreamMatchesTargetPlatform(ICamera::BrisaBC461, 1, "xc7a50t"));
    EXPECT_TRUE(firmware::bitstreamMatchesTargetPlatform(ICamera::Brisa, 1, "anything"));
}
