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

// Numbers as people write them: a float's exposure of 2e-05 s is "0.00002", never "1.999999949e-05".
TEST(ClientText, DecimalTextHasNoExponentAndNoFloatNoise)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {static_cast<double>(2e-05f), "0.00002"}, {0.0001, "0.0001"},  {static_cast<double>(0.1f), "0.1"},
        {1.2, "1.2"},                              {30.0, "30"},        {86400.0, "86400"},
        {1234567.0, "1234570"},                    {0.0, "0"},          {-2.5, "-2.5"},
        {static_cast<double>(1e-7f), "0.0000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvclient::decimalText(c.value), c.text) << c.value;
}

} // namespace
