#pragma once

// Names for the cases of parameterised tests: a failure is found again by the
// name, so it must be readable and must not change from build to build (the
// default printer shows a struct's raw bytes, pointers included).

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kvtest {

// "cooler switched on at -10" -> "cooler_switched_on_at_minus_10".
inline std::string caseName(const std::string& what)
{
    std::string name;
    bool gap = false;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) {
                name += '_';
            }
            name += c;
            gap = false;
        } else if (c == '-' && !name.empty() && gap) {
            name += "_minus";
        } else {
            gap = true;
        }
    }
    return name.empty() ? std::string("unnamed") : name;
}

// Name generator for tables whose cases carry their description in `what`.
struct ByWhat {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return caseName(info.param.what);
    }
};

// Every parameterised test of this program has a readable name and prints its
// parameter as text.
inline void expectReadableTableNames()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.value_param() == nullptr) {
                continue;
            }
            const std::string full = std::string(suite.name()) + "." + test.name();
            const std::string name = test.name();
            const std::string last = name.substr(name.rfind('/') + 1);
            EXPECT_FALSE(last.empty() || std::isdigit(static_cast<unsigned char>(last[0])))
                << full << " is named by its index";
            EXPECT_EQ(std::string(test.value_param()).find("-byte object"), std::string::npos)
                << full << " prints its parameter as raw bytes: " << test.value_param();
        }
    }
}

} // namespace kvtest
