#include "capture/AtomicFile.h"

#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

namespace {

using capturetest::TempFolder;
using kvcapture::AtomicFile;

TEST(AtomicFile, TheNameShowsOnlyTheWholeFile)
{
    TempFolder folder;
    const std::string path = folder / "image.fits";
    {
        AtomicFile file(path);
        file.write("first half ", 11);
        EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "nothing under the final name while writing";
        EXPECT_EQ(folder.names().size(), 1u);
        EXPECT_EQ(file.temporaryPath().rfind(folder / ".image.fits.", 0), 0u) << file.temporaryPath();
        file.write("second half", 11);
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(TempFolder::read(path), "first half second half");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"image.fits"}) << "no temporary file is left";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0044, 0u) << "readable by others, as a file the user makes";
}

TEST(AtomicFile, AnAbandonedFileLeavesNothing)
{
    TempFolder folder;
    {
        AtomicFile file(folder / "image.fits");
        file.write("part", 4);
    }
    EXPECT_TRUE(folder.names().empty());
}

TEST(AtomicFile, NeverReplacesAFileUnlessAsked)
{
    TempFolder folder;
    const std::string path = folder / "image.fits";
    TempFolder::write(path, "older");
    EXPECT_FALSE(AtomicFile::writeFile(path, "newer", 5));
    EXPECT_EQ(TempFolder::read(path), "older");
    EXPECT_EQ(folder.names().size(), 1u);

    // Refused, the file can take another name.
    AtomicFile file(path);
    file.write("newer", 5);
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.commit(folder / "image_0002.fits"));
    EXPECT_EQ(TempFolder::read(folder / "image_0002.fits"), "newer");

    EXPECT_TRUE(AtomicFile::writeFile(path, "newest", 6, true));
    EXPECT_EQ(TempFolder::read(path), "newest");
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(AtomicFile, SaysWhyItCannotWrite)
{
    TempFolder folder;
    try {
        AtomicFile file(folder / "missing/image.fits");
        FAIL() << "a file in a missing folder was made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(AtomicFile(folder.path() + "/"), std::runtime_error);
}

// Missing folders are made as capture programs make them; a file where a
// folder is wanted is named, before and when the folder is made.
TEST(AtomicFile, MakesMissingFoldersAndSaysWhatStandsInTheWay)
{
    capturetest::TempFolder folder;
    EXPECT_EQ(kvcapture::folderOf(folder / "m42/light_0001.fits"), folder / "m42");
    EXPECT_EQ(kvcapture::folderOf("light.fits"), ".");
    EXPECT_EQ(kvcapture::folderOf("/light.fits"), "/");

    EXPECT_EQ(kvcapture::folderProblem(folder / "m42/deep/er"), "");
    kvcapture::makeFolders(folder / "m42/deep/er");
    EXPECT_TRUE(kvcapture::AtomicFile::writeFile(folder / "m42/deep/er/x.fits", "x", 1));
    kvcapture::makeFolders(folder / "m42/deep/er"); // already there

    capturetest::TempFolder::write(folder / "plain", "a file");
    EXPECT_EQ(kvcapture::folderProblem(folder / "plain/sub"), folder / "plain is not a folder");
    EXPECT_EQ(kvcapture::folderProblem(folder / "plain"), folder / "plain is not a folder");
    try {
        kvcapture::makeFolders(folder / "plain/sub");
        ADD_FAILURE() << "a folder was made under a file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot make the folder " + folder / "plain: a file has that name");
    }
}

} // namespace
