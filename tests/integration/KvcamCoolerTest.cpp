// What kvcam's status and capabilities print about the cooler, run as programs
// against kvsim: one answer with the library, "unknown" where the camera's
// firmware does not say whether its cooler is on.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "support/KvsimProcess.h"
#include "integration/JsonValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kvtest::JsonValue;

constexpr const char* c_address = "127.0.0.6";

using Outcome = kvtest::ProgramRun;

// One line of kvcam's text report, as it prints it; `depth` groups deep.
std::string reportLine(const std::string& label, const std::string& value, int depth = 0)
{
    char line[256];
    std::snprintf(line, sizeof line, "%*s%-*s %s\n", 2 * depth, "", 28 - 2 * depth, (label + ":").c_str(),
                  value.c_str());
    return line;
}

class KvcamCooler : public kvtest::KvsimProcessFixture {
protected:
    KvcamCooler() : KvsimProcessFixture(c_address, "kvcam-cooler-home-") {}

    void startCamera(const std::string& preset) { KvsimProcessFixture::startCamera({"--model", preset}); }

    Outcome at(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--address", c_address});
        return runProgram(KVCAM_EXECUTABLE, arguments, 30000ms);
    }

    static JsonValue json(const Outcome& run)
    {
        try {
            return JsonValue::parse(run.out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON (" << e.what() << "): " << run.out;
            return JsonValue();
        }
    }
};

TEST_F(KvcamCooler, StatusAndCapabilitiesSayTheSameOfTheCooler)
{
    struct Case {
        const char* preset;
        // Lines of `capabilities`, `status` after start, `status` after `cool -8 --no-wait`;
        // empty where the command is refused.
        std::vector<std::string> capabilities;
        std::vector<std::string> before;
        std::vector<std::string> after;
        const char* coolerAfter; // "cooler" in status --json after cooling
        std::vector<std::string> absent; // in every status
    };
    const std::string unknown = "unknown (the camera's firmware does not report it)";
    const Case cases[] = {
        // Reports its cooler's state; the cooler was left out of the model's table.
        {"BrisaBC455",
         {reportLine("Cooler", "yes", 1), reportLine("Cooler temperature", "yes", 1)},
         {reportLine("Cooler", "off"), reportLine("Cooler power", "0%")},
         {reportLine("Cooler", "on"), reportLine("Set-point", "-8 °C"), reportLine("Cooler power", "100%")},
         "on",
         {}},
        // Firmware 21 does not report it: unknown, whatever another program set.
        {"Brisa",
         {reportLine("Cooler", "yes", 1)},
         {reportLine("Cooler", unknown), reportLine("Cooler power", "0%")},
         {reportLine("Cooler", unknown), reportLine("Cooler power", "100%")},
         "unknown",
         {"Set-point"}},
        // No cooler at all.
        {"Vireo",
         {reportLine("Cooler", "no", 1)},
         {reportLine("Cooler", "none")},
         {},
         "none",
         {"Cooler power", "Set-point"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        startCamera(c.preset);
        const Outcome capabilities = at({"capabilities"});
        EXPECT_EQ(capabilities.status, 0) << capabilities.err;
        for (const auto& line : c.capabilities)
            EXPECT_NE(capabilities.out.find(line), std::string::npos) << "lacks '" << line << "':\n" << capabilities.out;

        const Outcome before = at({"status"});
        EXPECT_EQ(before.status, 0) << before.err;
        for (const auto& line : c.before)
            EXPECT_NE(before.out.find(line), std::string::npos) << "lacks '" << line << "':\n" << before.out;

        const Outcome cool = at({"cool", "-8", "--no-wait"});
        if (c.after.empty()) {
            EXPECT_EQ(cool.status, 1) << cool.out;
            EXPECT_NE(cool.err.find("has no cooler"), std::string::npos) << cool.err;
        } else {
            EXPECT_EQ(cool.status, 0) << cool.err;
        }
        const Outcome after = at({"status"});
        EXPECT_EQ(after.status, 0) << after.err;
        for (const auto& line : c.after)
            EXPECT_NE(after.out.find(line), std::string::npos) << "lacks '" << line << "':\n" << after.out;
        for (const auto& label : c.absent) {
            EXPECT_EQ(before.out.find(label + ":"), std::string::npos) << before.out;
            EXPECT_EQ(after.out.find(label + ":"), std::string::npos) << after.out;
        }

        const JsonValue status = json(at({"status", "--json"}));
        EXPECT_EQ(status["cooler"].string, c.coolerAfter);
        const std::string state = c.coolerAfter;
        if (state == "on")
            EXPECT_TRUE(status["coolerEnabled"].boolean);
        else if (state == "unknown")
            EXPECT_EQ(status["coolerEnabled"].kind, JsonValue::Null);
        else
            EXPECT_FALSE(status.has("coolerEnabled"));
        stopCamera();
    }
}

} // namespace

#endif
