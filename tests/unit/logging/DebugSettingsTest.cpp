/*
 * Checks CDebugSettings against a scratch HOME: building the log root and its default
 * logging.conf, turning conf levels into suppression, mode and an open day log, setting up camera
 * folders and moving the log into them, refusing FIFOs, dangling links, bad serials and unusable
 * roots, and reading each camera's XML for save flags and save paths. Every test makes a TempHome,
 * so KVAPILogger::c_defaultLogPath() lands inside that scratch directory. The helpers in the
 * anonymous namespace rebuild the expected paths from that home. Written logs are compared, after
 * `stamped`, against expected lines that begin with <T>.
 */
#include "LogFiles.h"

#include "logging/DebugSettings.h"

#include <gtest/gtest.h>

#include "WithinDeadline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>

using namespace kv;
using namespace logtest;
using namespace logging;

namespace fs = std::filesystem;

namespace {

// Serial used by most tests; camDir and xmlPath fall back to it.
const char* const c_serial = "KV0001";
const char* const c_subFolders[] = {"locateImgs", "calImgs", "trackImgs", "vexImgs", "logs"};

// Byte-for-byte text the constructor writes when logging.conf is missing, so any change to the
// default conf must be made here too. Its one active line is logLevel = 0. Read from a user's
// file, that value gives eDisabled (the "zero" case in ConfLevels). A freshly written default
// still leaves eRegMode.
const std::string c_defaultConf = "# KVAPI Master Logging Control\n"
                                  "# -----------------------------\n"
                                  "# `key = value` pairs are used as *default* logging parameters, and are "
                                  "overriden by software\n"
                                  "#\n"
                                  "# logLevel = [ 0, 5 ]\n"
                                  "# where:\n"
                                  "# 0 = off\n"
                                  "# 1 = Debug\n"
                                  "# 2 = Debug+\n"
                                  "# 3 = Verbose\n"
                                  "# 4 = Verbose+\n"
                                  "# 5 = Raw I/O\n"
                                  "logLevel = 0\n";

// No separator is added, so this relies on logDir() ending in one; the tree in
// SerialsThatAreNotADirectoryNamePrepareNothing shows the result as .kvapi/logs/logging.conf.
std::string confPath(const TempHome& home)
{
    return home.logDir() + "logging.conf";
}

// A camera directory is named by the bare serial right under the root, e.g. <root>KV0001.
std::string camDir(const TempHome& home, const std::string& serial = c_serial)
{
    return home.logDir() + serial;
}

std::string xmlPath(const TempHome& home, const std::string& serial = c_serial)
{
    // For the default serial this gives <root>KV0001/KV0001_DebugSettings.xml.
    return camDir(home, serial) + "/" + serial + "_DebugSettings.xml";
}

// The day log is named after the UTC date. `directory` must end in a separator: either the root or
// a camera's "/logs/" folder.
std::string dayFile(const std::string& directory)
{
    return directory + utcDate() + ".log";
}

// Directories and files below `root`, relative to it.
std::list<std::string> tree(const std::string& root)
{
    // A list, so the result compares directly with the list literals in the tests.
    std::list<std::string> entries;
    std::error_code error;
    // The error_code overload means a missing root yields an empty list instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        // Relative paths keep the expectations independent of the scratch directory's name.
        entries.push_back(fs::relative(entry.path(), root).string());
    }
    // Sorted, because the directory iteration order is unspecified.
    entries.sort();
    return entries;
}

} // namespace

TEST(DebugSettings, CreatesTheRootAndTheDefaultConf)
{
    TempHome home;
    // Equality with home.logDir() on the next line shows the default path resolves inside the
    // scratch home.
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    EXPECT_EQ(settings.getLogPath(), home.logDir());
    EXPECT_EQ(CDebugSettings::c_logFilePath(), home.logDir() + "/");
    EXPECT_EQ(readFile(confPath(home)), c_defaultConf);
    // A newly created conf changes nothing: suppressed, regular mode, no file.
    EXPECT_TRUE(settings.getIsSuppressed());
    EXPECT_EQ(settings.getLogMode(), eRegMode);
    // Only the conf exists: no day log is opened while suppressed.
    EXPECT_EQ(tree(home.logDir()), std::list<std::string>{"logging.conf"});
}

TEST(DebugSettings, ConfLevels)
{
    struct Case {
        const char* name;
        std::string conf;
        bool suppressed;
        ELoggingMode mode;
        bool fileOpened;
    };
    // Level 2 maps to eDebugMode, 3 to eVerboseMode, 4 to eVerboseModeEx and 5 to eRawIOMode. Text
    // that is not a number, an empty value or "==" suppresses and disables with no file. Values
    // above 5 are unsuppressed and disabled, but still open the file. 65537 is 65536 + 1, so
    // truncating it to 16 bits would give level 1; the expectation rules that out. Only the first
    // 64 KiB is read, so a key after 70000 '#' is missed, while a key at the start of an overlong
    // first line still counts.
    const Case cases[] = {
        {"comment after the value", "logLevel = 3 # verbose\n", false, eVerboseMode, true},
        {"space inside the key", "log Level = 2\n", false, eDebugMode, true},
        {"tabs and CRLF", "\tlogLevel\t=\t2\r\n", false, eDebugMode, true},
        {"not a number", "logLevel = abc\n", true, eDisabled, false},
        {"empty value", "logLevel =\n", true, eDisabled, false},
        {"doubled equals", "logLevel == 3\n", true, eDisabled, false},
        {"later line wins", "logLevel = 1\nlogLevel = 4\n", false, eVerboseModeEx, true},
        {"zero", "logLevel = 0\n", true, eDisabled, false},
        {"raw", "logLevel=5", false, eRawIOMode, true},
        {"out of range", "logLevel = 9\n", false, eDisabled, true},
        {"does not wrap onto 1", "logLevel = 65537\n", false, eDisabled, true},
        {"too large", "logLevel = 99999999999999999999999\n", false, eDisabled, true},
        {"negative", "logLevel = -1\n", false, eDisabled, false},
        {"commented out", "# logLevel = 4\n", true, eRegMode, false},
        {"other keys only", "level = 4\nlogLevel4\n=3\n", true, eRegMode, false},
        {"empty file", "", true, eRegMode, false},
        {"binary", std::string("\0\xff\x01=\x02\n\x7f#=\nlogLevel=2\n\0", 22), false, eDebugMode, true},
        {"beyond the first 64 KiB", std::string(70000, '#') + "\nlogLevel = 2\n", true, eRegMode, false},
        {"long line first", "logLevel = 2 #" + std::string(70000, 'x') + "\n", false, eDebugMode, true},
    };
    for (const auto& c : cases) {
        // A fresh home for each case keeps one case's files out of the next.
        TempHome home;
        writeFile(confPath(home), c.conf);
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        EXPECT_EQ(settings.getIsSuppressed(), c.suppressed) << c.name;
        EXPECT_EQ(settings.getLogMode(), c.mode) << c.name;
        // An empty getTxtFilePath() means no log file was opened.
        EXPECT_EQ(settings.getTxtFilePath().empty(), !c.fileOpened) << c.name;
        // Parsing never rewrites an existing conf, not even an invalid one.
        EXPECT_EQ(readFile(confPath(home)), c.conf) << c.name << ": the user's file stays as it is";
    }
}

TEST(DebugSettings, ConfLevelStartsTheLogWithTheGlobalLine)
{
    TempHome home;
    writeFile(confPath(home), "logLevel = 2\n");
    {
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        // A valid conf level opens the root's day log during construction.
        EXPECT_EQ(settings.getTxtFilePath(), dayFile(home.logDir()));
        settings.logMsg(eDEBUG, "first");
    }
    // The inner scope ends the settings, so the file is complete before it is read. The global
    // line comes before the c_started banner.
    EXPECT_EQ(stamped(readFile(dayFile(home.logDir()))),
              c_startedGlobal + c_started + "<T> [DEBUG] first\n" + c_ended);
}

TEST(DebugSettings, RawLevelWritesTheGlobalLineButNotTheBanner)
{
    TempHome home;
    writeFile(confPath(home), "logLevel = 5\n");
    {
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        settings.logMsg(eFATAL, "not in raw mode");
    }
    // In raw mode only the global line is written: no banner, no eFATAL message and no closing
    // line.
    EXPECT_EQ(stamped(readFile(dayFile(home.logDir()))), c_startedGlobal);
}

TEST(DebugSettings, UnopenableLogFileIsReportedAndBuffered)
{
    TempHome home;
    writeFile(confPath(home), "logLevel = 2\n");
    // A directory where the day file should be.
    fs::create_directories(dayFile(home.logDir()));
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    EXPECT_FALSE(settings.getIsSuppressed());
    EXPECT_EQ(settings.getLogMode(), eDebugMode);
    // The banner and the warning wait for a file.
    EXPECT_EQ(settings.getLogCount(), 2u);

    fs::remove(dayFile(home.logDir()));
    // With the obstacle removed, beginWriting retries the open and writes the held entries in
    // order. The output starts at c_started, without the global line.
    settings.beginWriting();
    settings.logMsg(eINFO, "now written");
    EXPECT_EQ(finish(settings), c_started +
                                    "<T> [WARN] Invalid argument passed into global logLevel setting: Expected [0, "
                                    "5], Got [2]\n"
                                    "<T> [INFO] now written\n" +
                                    c_ended);
}

TEST(DebugSettings, UnreadableConfIsLeftAlone)
{
    TempHome home;
    fs::create_directories(confPath(home));
    // A directory cannot be read as the conf. It is neither replaced with the default nor allowed
    // to change the defaults.
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    EXPECT_TRUE(settings.getIsSuppressed());
    EXPECT_EQ(settings.getLogMode(), eRegMode);
    EXPECT_TRUE(fs::is_directory(confPath(home)));
}

TEST(DebugSettings, FilesThatAreNotRegularAreNeitherWaitedForNorCreated)
{
    // Each case runs in a child with a deadline: opening a FIFO for reading
    // waits for a writer for ever.
    struct Case {
        const char* name;
        // Builds the non-regular file inside the fresh home before the child runs.
        std::function<void(const TempHome&)> prepare;
        // Nothing may have been created where a symbolic link points.
        const char* target;
    };
    const auto fifo = [](const std::string& path) {
        // Parent folders are made first because the camera directory or the log root may not exist
        // yet.
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    const auto link = [](const std::string& target, const std::string& path) {
        // The link is left dangling: its target is never created here.
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(target, path);
    };
    const Case cases[] = {
        {"FIFO as logging.conf", [&](const TempHome& home) { fifo(confPath(home)); }, nullptr},
        {"FIFO as the camera's XML file", [&](const TempHome& home) { fifo(xmlPath(home)); }, nullptr},
        {"FIFO as the day log",
         [&](const TempHome& home) {
             writeFile(confPath(home), "logLevel = 2\n");
             fifo(dayFile(home.logDir()));
         },
         nullptr},
        {"dangling link as logging.conf",
         [&](const TempHome& home) { link(home.path() + "/elsewhere.conf", confPath(home)); }, "/elsewhere.conf"},
        {"dangling link as the day log",
         [&](const TempHome& home) {
             writeFile(confPath(home), "logLevel = 2\n");
             link(home.path() + "/elsewhere.log", dayFile(home.logDir()));
         },
         "/elsewhere.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        c.prepare(home);
        // The lambda captures nothing and runs in the child. Its exit status is 0 only when
        // neither XML query finds any data.
        const int status = exitStatusWithin([] {
            CDebugSettings settings(KVAPILogger::c_defaultLogPath());
            settings.logMsg(eINFO, "kept");
            const bool noXml = settings.getSavePath("Locate_Image", c_serial).empty() &&
                               !settings.isThisImgSaved(c_serial, "Locate_Image");
            return noXml ? 0 : 1;
        });
        // c_stillRunning means the child missed its deadline, i.e. it blocked opening a FIFO.
        EXPECT_EQ(status, 0) << (status == c_stillRunning ? "blocked" : "");
        if (c.target != nullptr) {
            // A missing target shows the code did not follow the link to create a file.
            EXPECT_FALSE(fs::exists(home.path() + c.target));
        }
    }
}

TEST(DebugSettings, FirstSetupOfACamera)
{
    TempHome home;
    writeFile(confPath(home), "logLevel = 2\n");
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    const std::string rootFile = settings.getTxtFilePath();
    ASSERT_EQ(rootFile, dayFile(home.logDir()));

    // A serial with no existing directory gets the directory and its five subfolders.
    settings.createNewCamDirectory(c_serial);
    EXPECT_EQ(tree(camDir(home)),
              (std::list<std::string>{"calImgs", "locateImgs", "logs", "trackImgs", "vexImgs"}));
    // Only directories that already existed are listed in getCamPaths().
    EXPECT_TRUE(settings.getCamPaths().empty());
    // The log file path points at the camera's logs folder at once, even though the open file
    // stays the same.
    EXPECT_EQ(settings.getLogFilePath(), camDir(home) + "/logs/");
    // Not re-read, not moved: the log goes on in the root's file.
    EXPECT_EQ(settings.getTxtFilePath(), rootFile);
    settings.logMsg(eINFO, "still at the root");
    // Blocks until the message shows up in the root's file.
    ASSERT_TRUE(waitForText(settings, rootFile, "still at the root"));

    // Only beginWriting switches the open file to the camera's day log.
    settings.beginWriting();
    EXPECT_EQ(settings.getTxtFilePath(), dayFile(camDir(home) + "/logs/"));
    settings.logMsg(eINFO, "in the camera folder");
    const std::string camFile = settings.getTxtFilePath();
    settings.shutdownLogger();

    // The banner was written to the root's file when the camera was set up, before the switch.
    EXPECT_EQ(stamped(readFile(rootFile)), c_startedGlobal + c_started +
                                               "<T> [INFO] ---BRISA DEBUG LOGGER---\n"
                                               "<T> [INFO] still at the root\n" +
                                               c_ended);
    // The camera file gets no global or start line, only messages and the closing line.
    EXPECT_EQ(stamped(readFile(camFile)), "<T> [INFO] in the camera folder\n" + c_ended);
}

TEST(DebugSettings, SetupOfExistingDirectoriesRereadsTheConfAndMovesTheLog)
{
    struct Case {
        const char* name;
        std::list<std::string> existing;
    };
    // Any existing piece, even the bare camera directory or a single image folder, counts as an
    // existing setup.
    const Case cases[] = {
        {"all six", {"", "/locateImgs", "/calImgs", "/trackImgs", "/vexImgs", "/logs"}},
        {"the camera directory only", {""}},
        {"one image folder", {"/vexImgs"}},
    };
    for (const auto& c : cases) {
        TempHome home;
        writeFile(confPath(home), "logLevel = 2\n");
        for (const auto& folder : c.existing) {
            fs::create_directories(camDir(home) + folder);
        }
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        const std::string rootFile = settings.getTxtFilePath();

        settings.createNewCamDirectory(c_serial);
        // An existing camera is listed, the conf is read again, and the log moves without
        // beginWriting.
        EXPECT_EQ(settings.getCamPaths(), std::list<std::string>{camDir(home)}) << c.name;
        const std::string camFile = settings.getTxtFilePath();
        EXPECT_EQ(camFile, dayFile(camDir(home) + "/logs/")) << c.name;
        settings.logMsg(eDEBUG, "after the move");
        settings.shutdownLogger();

        // The root's file ends right after the banner written during the move.
        EXPECT_EQ(stamped(readFile(rootFile)),
                  c_startedGlobal + c_started + "<T> [INFO] ---BRISA DEBUG LOGGER---\n" + c_ended)
            << c.name;
        // The camera file starts with the global line from the re-read conf, not with c_started.
        EXPECT_EQ(stamped(readFile(camFile)), c_startedGlobal + "<T> [DEBUG] after the move\n" + c_ended) << c.name;
    }
}

TEST(DebugSettings, TwoExistingCamerasLeaveTheLogInTheSecond)
{
    TempHome home;
    writeFile(confPath(home), "logLevel = 1\n");
    fs::create_directories(camDir(home, "KV0001"));
    fs::create_directories(camDir(home, "KV0002"));
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    // Each existing camera moves the log in turn, so the second one keeps it. getCamPaths() keeps
    // them in setup order.
    settings.createNewCamDirectory("KV0001");
    settings.createNewCamDirectory("KV0002");
    EXPECT_EQ(settings.getCamPaths(), (std::list<std::string>{camDir(home, "KV0001"), camDir(home, "KV0002")}));
    EXPECT_EQ(settings.getTxtFilePath(), dayFile(camDir(home, "KV0002") + "/logs/"));
    settings.logMsg(eINFO, "last");
    const std::string first = dayFile(camDir(home, "KV0001") + "/logs/");
    const std::string second = settings.getTxtFilePath();
    settings.shutdownLogger();
    // The banner landed in the first camera's file, which was then closed when the log moved to
    // the second.
    EXPECT_EQ(stamped(readFile(first)), c_startedGlobal + "<T> [INFO] ---BRISA DEBUG LOGGER---\n" + c_ended);
    EXPECT_EQ(stamped(readFile(second)), c_startedGlobal + "<T> [INFO] last\n" + c_ended);
}

TEST(DebugSettings, SerialsThatAreNotADirectoryNamePrepareNothing)
{
    TempHome home;
    CDebugSettings settings(KVAPILogger::c_defaultLogPath());
    // Each serial is rejected: empty, "." or "..", containing a slash, or carrying an embedded NUL
    // that the length-5 constructor keeps.
    const std::string serials[] = {"", ".", "..", "../escaped", "a/b", std::string("nul\0x", 5)};
    for (const auto& serial : serials) {
        settings.createNewCamDirectory(serial);
        // The log file path stays at the root after a rejected serial.
        EXPECT_EQ(settings.getLogFilePath(), home.logDir()) << serial;
        EXPECT_EQ(settings.getSavePath("Locate_Image", serial), "") << serial;
        EXPECT_FALSE(settings.isThisImgSaved(serial, "Locate_Image")) << serial;
    }
    // Nothing exists outside the root and its conf, so "../escaped" created nothing beside it.
    EXPECT_EQ(tree(home.path()), (std::list<std::string>{".kvapi", ".kvapi/logs", ".kvapi/logs/logging.conf"}));
    EXPECT_TRUE(settings.getCamPaths().empty());
}

TEST(DebugSettings, WithoutHomeNothingIsWritten)
{
    TempHome scratch;
    const fs::path cwd = fs::current_path();
    // Working from inside scratch means a relative HOME would create files where the final tree
    // check sees them.
    fs::current_path(scratch.path());
    // HOME unset, empty and relative each leave the root empty.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
        if (home == nullptr) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", home, 1);
        }
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        EXPECT_EQ(settings.getLogPath(), "");
        EXPECT_EQ(CDebugSettings::c_logFilePath(), "");
        settings.createNewCamDirectory(c_serial);
        // Forcing the logger on and calling beginWriting still opens no file; messages stay in
        // memory.
        settings.setIsSuppressed(false);
        settings.setLogMode(2);
        settings.beginWriting();
        settings.logMsg(eINFO, "kept in memory");
        EXPECT_EQ(settings.getTxtFilePath(), "");
        EXPECT_EQ(settings.getSavePath("Locate_Image", c_serial), "");
        EXPECT_FALSE(settings.isThisImgSaved(c_serial, "Locate_Image"));
    }
    // The old working directory is restored before checking that scratch stayed empty.
    fs::current_path(cwd);
    EXPECT_TRUE(tree(scratch.path()).empty());
}

TEST(DebugSettings, UnusableRootLeavesItWithoutFilesAndSaysSoOnce)
{
    struct Case {
        const char* name;
        // Prepares the scratch home and returns the HOME to use.
        std::function<std::string(const std::string&)> home;
    };
    // Each HOME makes the root impossible to build: /proc/self and /dev/null, a regular file as
    // home, a component of PATH_MAX bytes (past the limit), or a regular file where .kvapi or logs
    // must be a directory.
    const Case cases[] = {
        {"proc", [](const std::string&) { return std::string("/proc/self"); }},
        {"device", [](const std::string&) { return std::string("/dev/null"); }},
        {"file as home",
         [](const std::string& scratch) {
             writeFile(scratch + "/home", "a file");
             return scratch + "/home";
         }},
        {"longer than PATH_MAX", [](const std::string& scratch) { return scratch + "/" + std::string(PATH_MAX, 'h'); }},
        {"file as .kvapi",
         [](const std::string& scratch) {
             writeFile(scratch + "/.kvapi", "a file");
             return scratch;
         }},
        {"file as logs",
         [](const std::string& scratch) {
             writeFile(scratch + "/.kvapi/logs", "a file");
             return scratch;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome scratch;
        ::setenv("HOME", c.home(scratch.path()).c_str(), 1);
        // A snapshot taken first shows later that nothing in scratch changed.
        const auto before = tree(scratch.path());
        ::testing::internal::CaptureStderr();
        // The optional lets construction sit inside EXPECT_NO_THROW and the object still be used
        // afterwards.
        std::optional<CDebugSettings> settings;
        EXPECT_NO_THROW(settings.emplace(KVAPILogger::c_defaultLogPath()));
        // Only stderr written during construction is captured.
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->getLogPath(), "");
        EXPECT_EQ(settings->getLogFilePath(), "");
        EXPECT_NO_THROW(settings->createNewCamDirectory(c_serial));
        settings->setIsSuppressed(false);
        settings->setLogMode(2);
        settings->beginWriting();
        EXPECT_EQ(settings->getTxtFilePath(), "");
        // One line naming the folder.
        EXPECT_EQ(said.find("kvapi: " + KVAPILogger::c_defaultLogPath() + " cannot be used ("), 0u) << said;
        // A single newline means the root was reported exactly once.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(tree(scratch.path()), before);
    }
}

TEST(DebugSettings, CopyAssignmentTakesTheRootOnly)
{
    TempHome home;
    CDebugSettings source(home.path() + "/other/");
    source.setLogFilePath(home.path() + "/elsewhere/");
    CDebugSettings target(KVAPILogger::c_defaultLogPath());
    // The root is copied, but the target keeps its own log file path; the source's "/elsewhere/"
    // does not carry over.
    target = source;
    EXPECT_EQ(target.getLogPath(), home.path() + "/other/");
    EXPECT_EQ(target.getLogFilePath(), home.logDir());
}

TEST(DebugSettings, ImageSaveFlags)
{
    struct Case {
        const char* name;
        std::optional<std::string> xml;
        std::string imgType;
        bool saved;
    };
    const auto flags = [](const std::string& entries) {
        // Wraps the entries in an XML declaration and the DebugSettings/ImageSaveFlags elements.
        return "<?xml version=\"1.0\"?>\n<DebugSettings>\n  <ImageSaveFlags>\n" + entries +
               "\n  </ImageSaveFlags>\n</DebugSettings>\n";
    };
    // A missing, empty, malformed, binary or over-1-MiB file gives false, even when a "true" flag
    // is inside. A well-formed file without a matching flag, or with an empty flag, gives true.
    // Text of exactly "true", entities decoded, gives true; " true ", "TRUE" and "false" give
    // false. Locate_Image, Cal_Image and Track_Image map to their own ids; any other type uses
    // SaveVexumImages. The first matching id wins, and ids are compared case-sensitively.
    const Case cases[] = {
        {"no file", std::nullopt, "Locate_Image", false},
        {"empty file", "", "Locate_Image", false},
        {"not well-formed", "<DebugSettings><ImageSaveFlags>", "Locate_Image", false},
        {"binary", std::string("\0\x01\xfe<\xff>", 6), "Locate_Image", false},
        {"larger than 1 MiB", flags("<SaveFlag id=\"SaveLocateImages\">true</SaveFlag><!--" +
                                    std::string(1100000, 'x') + "-->"),
         "Locate_Image", false},
        {"no DebugSettings root", "<Other><ImageSaveFlags/></Other>", "Locate_Image", true},
        {"no ImageSaveFlags", "<DebugSettings><FilePaths/></DebugSettings>", "Locate_Image", true},
        {"no SaveFlag", flags("<Comment>x</Comment>"), "Locate_Image", true},
        {"true", flags("<SaveFlag id=\"SaveLocateImages\">true</SaveFlag>"), "Locate_Image", true},
        {"false", flags("<SaveFlag id=\"SaveLocateImages\">false</SaveFlag>"), "Locate_Image", false},
        {"spaces around true", flags("<SaveFlag id=\"SaveLocateImages\"> true </SaveFlag>"), "Locate_Image", false},
        {"upper case", flags("<SaveFlag id=\"SaveLocateImages\">TRUE</SaveFlag>"), "Locate_Image", false},
        {"no text", flags("<SaveFlag id=\"SaveLocateImages\"></SaveFlag>"), "Locate_Image", true},
        {"element instead of text", flags("<SaveFlag id=\"SaveLocateImages\"><b>false</b></SaveFlag>"),
         "Locate_Image", true},
        {"entity", flags("<SaveFlag id=\"SaveLocateImages\">&#116;rue</SaveFlag>"), "Locate_Image", true},
        {"no matching id", flags("<SaveFlag id=\"SaveCalImages\">false</SaveFlag>"), "Locate_Image", true},
        {"id compared exactly", flags("<SaveFlag id=\"savelocateimages\">false</SaveFlag>"), "Locate_Image", true},
        {"without id", flags("<SaveFlag>false</SaveFlag>"), "Locate_Image", true},
        {"calibration", flags("<SaveFlag id=\"SaveCalImages\">false</SaveFlag>"), "Cal_Image", false},
        {"tracking", flags("<SaveFlag id=\"SaveTrackImages\">false</SaveFlag>"), "Track_Image", false},
        {"any other type looks for Vexum", flags("<SaveFlag id=\"SaveVexumImages\">false</SaveFlag>"), "Other",
         false},
        {"found after a sibling of another name",
         flags("<SaveFlag id=\"SaveCalImages\">true</SaveFlag><Comment/>"
               "<SaveFlag id=\"SaveLocateImages\">false</SaveFlag>"),
         "Locate_Image", false},
        {"first match wins",
         flags("<SaveFlag id=\"SaveLocateImages\">false</SaveFlag><SaveFlag id=\"SaveLocateImages\">true</SaveFlag>"),
         "Locate_Image", false},
    };
    for (const auto& c : cases) {
        TempHome home;
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        // The camera folder is made after construction, so the XML is read when queried.
        fs::create_directories(camDir(home));
        if (c.xml) {
            writeFile(xmlPath(home), *c.xml);
        }
        EXPECT_EQ(settings.isThisImgSaved(c_serial, c.imgType), c.saved) << c.name;
    }
}

TEST(DebugSettings, SavePaths)
{
    struct Case {
        const char* name;
        std::optional<std::string> xml;
        std::string pictureType;
        std::string path;
    };
    const auto paths = [](const std::string& entries) {
        // Wraps the entries in the DebugSettings/FilePaths elements.
        return "<DebugSettings>\n  <FilePaths>\n" + entries + "\n  </FilePaths>\n</DebugSettings>\n";
    };
    // The Path text comes back as written, with whitespace kept and entities decoded. A child
    // element before the text, no matching id, or any missing level gives an empty result.
    // Siblings with other names are skipped while searching.
    const Case cases[] = {
        {"no file", std::nullopt, "Locate_Image", ""},
        {"not well-formed", "<DebugSettings><FilePaths><Path id=\"Locate_Image\">/x", "Locate_Image", ""},
        {"no FilePaths", "<DebugSettings><ImageSaveFlags/></DebugSettings>", "Locate_Image", ""},
        {"no Path", paths("<Comment>/x</Comment>"), "Locate_Image", ""},
        {"match", paths("<Path id=\"Locate_Image\">/data/locate</Path>"), "Locate_Image", "/data/locate"},
        {"whitespace kept", paths("<Path id=\"Locate_Image\"> /data/ x </Path>"), "Locate_Image", " /data/ x "},
        {"entities", paths("<Path id=\"Locate_Image\">/a&amp;b</Path>"), "Locate_Image", "/a&b"},
        {"empty", paths("<Path id=\"Locate_Image\"></Path>"), "Locate_Image", ""},
        {"element first", paths("<Path id=\"Locate_Image\"><b/>/x</Path>"), "Locate_Image", ""},
        {"other id", paths("<Path id=\"Cal_Image\">/cal</Path>"), "Locate_Image", ""},
        {"after a Comment sibling",
         paths("<Path id=\"Cal_Image\">/cal</Path><Comment>c</Comment><Path id=\"Track_Image\">/track</Path>"),
         "Track_Image", "/track"},
    };
    for (const auto& c : cases) {
        TempHome home;
        CDebugSettings settings(KVAPILogger::c_defaultLogPath());
        fs::create_directories(camDir(home));
        if (c.xml) {
            writeFile(xmlPath(home), *c.xml);
        }
        // Note the argument order: picture type first, then serial, the reverse of isThisImgSaved.
        EXPECT_EQ(settings.getSavePath(c.pictureType, c_serial), c.path) << c.name;
    }
}
