#include "capture/FileNamePattern.h"
#include "capture/FitsHeader.h"

#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using kvcapture::FileNamePattern;

TEST(FileNamePattern, FillsTheFields)
{
    const FileNamePattern::Values values = {
        {"frame", "light"}, {"filter", "H-alpha 7nm/II"}, {"exposure", "0.5"}, {"serial", "BC455M-000123-07"}};
    const auto time = kvcapture::parseUtc("2026-03-04T05:06:07").value();
    struct Case {
        const char* pattern;
        unsigned n;
        const char* name;
    } cases[] = {
        {"{frame}_{n}.fits", 7, "light_0007.fits"},
        {"m42/{filter}_{exposure}s_{n:6}.fits", 12, "m42/H-alpha_7nm_II_0.5s_000012.fits"},
        {"{serial}-{date}T{time}.fit", 1, "BC455M-000123-07-20260304T050607.fit"},
        {"{{literal}}_{n:1}.fits", 123, "{literal}_123.fits"},
        {"plain.fits", 1, "plain.fits"},
        {"plain.fits", 2, "plain_0002.fits"},
        {"dir.v2/plain", 3, "dir.v2/plain_0003"},
        {".hidden", 2, ".hidden_0002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FileNamePattern(c.pattern).name(c.n, values, time), c.name);
    }
    // A value that is missing, or would climb out of the folder, names nothing else.
    EXPECT_EQ(FileNamePattern("{filter}.fits").name(1, {}, time), "none.fits");
    EXPECT_EQ(FileNamePattern("{filter}.fits").name(1, {{"filter", ".."}}, time), "__.fits");
    EXPECT_EQ(FileNamePattern("{filter}.fits").name(1, {{"filter", "../../etc"}}, time), ".._.._etc.fits");
}

TEST(FileNamePattern, RefusesWhatIsNoPattern)
{
    for (const char* bad : {"{nope}.fits", "{n:0}.fits", "{n:x}.fits", "{n:13}", "{frame", "frame}", "", "out/"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FileNamePattern{bad}, std::invalid_argument);
    }
}

// The counter moves past every name a file already has, a hole included, and
// never hands out a name that exists.
TEST(FileNamePattern, NextFreeNeverNamesAnExistingFile)
{
    capturetest::TempFolder folder;
    const auto now = std::chrono::system_clock::now();
    const FileNamePattern counted(folder / "f_{n}.fits");
    for (const char* taken : {"f_0001.fits", "f_0002.fits", "f_0004.fits"})
        capturetest::TempFolder::write(folder / taken, "kept");
    unsigned n = 1;
    EXPECT_EQ(counted.nextFree(n, {}, now), folder / "f_0003.fits");
    EXPECT_EQ(n, 3u);
    capturetest::TempFolder::write(folder / "f_0003.fits", "kept");
    ++n;
    EXPECT_EQ(counted.nextFree(n, {}, now), folder / "f_0005.fits");

    const FileNamePattern plain(folder / "sky.fits");
    n = 1;
    EXPECT_EQ(plain.nextFree(n, {}, now), folder / "sky.fits");
    capturetest::TempFolder::write(folder / "sky.fits", "kept");
    EXPECT_EQ(plain.nextFree(n, {}, now), folder / "sky_0002.fits");
    // A dangling symbolic link is a name taken too.
    ASSERT_EQ(::symlink("nowhere", (folder / "sky_0002.fits").c_str()), 0);
    EXPECT_EQ(plain.nextFree(n, {}, now), folder / "sky_0003.fits");
}

// The folder the pattern's literal text fixes, which can be checked before any value is known.
TEST(FileNamePattern, FixedFolderIsTheTextBeforeTheFirstField)
{
    const struct {
        const char* pattern;
        const char* folder;
    } cases[] = {
        {"{frame}_{n}.fits", "."},         {"m42/{frame}_{n}.fits", "m42"},     {"m42/{frame}/{n}.fits", "m42"},
        {"/data/{date}/x_{n}.fits", "/data"}, {"/x_{n}.fits", "/"},          {"a/b/plain.fits", "a/b"},
        {"{date}/x.fits", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNamePattern(c.pattern).fixedFolder(), c.folder) << c.pattern;
    EXPECT_EQ(FileNamePattern::secondsText(static_cast<double>(2e-05f)), "0.00002");
}

} // namespace
