#include "client/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

TEST(ClientText, OneLineJoinsLinesAndTabsWithSingleSpaces)
{
    EXPECT_EQ(kvclient::oneLine("Device Error ::\n  Download requested,\r\n\tbut no image\n"),
              "Device Error :: Download requested, but no image");
    EXPECT_EQ(kvclient::oneLine(""), "");
}

TEST(ClientText, TextOfStopsAtTheFirstZeroAndDropsLineEnds)
{
    const auto write = [](const char* text, size_t reported) {
        return [text, reported](char* buffer, size_t& length) {
            // As the library does: no more than the caller's length.
            std::memcpy(buffer, text, std::min(std::strlen(text) + 1, length));
            length = reported;
        };
    };
    EXPECT_EQ(kvclient::textOf(write("BC455M-000123-07", 17), 64), "BC455M-000123-07");
    EXPECT_EQ(kvclient::textOf(write("mode 1\nmode 2\n", 14), 64), "mode 1\nmode 2");
    // A length past the buffer is cut at the buffer.
    EXPECT_EQ(kvclient::textOf(write("abcdef", 100), 3), "abc");
}

TEST(ClientText, ComparesIgnoringCaseAndReadsDigits)
{
    EXPECT_TRUE(kvclient::sameTextIgnoringCase("bc455m-000123-07", "BC455M-000123-07"));
    EXPECT_FALSE(kvclient::sameTextIgnoringCase("BC455M", "BC455M-"));
    EXPECT_TRUE(kvclient::allDigits("8065031"));
    EXPECT_FALSE(kvclient::allDigits(""));
    EXPECT_FALSE(kvclient::allDigits("80650-31"));
}

} // namespace
