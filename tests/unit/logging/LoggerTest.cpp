/*
 * Tests of the logger fix the exact text of a formatted line and which severities each log level
 * lets through. They also cover how messages logged before writing starts are buffered and then
 * flushed, where the file goes, and how requests, responses, exceptions and raw I/O are dumped.
 * Line tests call the static formatLine on a LogMessageData with a fixed stamp, while file tests
 * start a logger in a temporary home, log, and compare the finished file text. Nothing reaches a
 * file until the logger is unsuppressed, given a mode and has had beginWriting called; until then
 * messages wait in its buffer.
 */
#include "LogFiles.h"

#include "logging/Logger.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/V1Message.h"
#include "transport/MessageContext.h"
#include "protocol/frame/NetEndpoint.h"
#include "unit/protocol/HexBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kv;
using namespace logtest;
using namespace logging;

namespace {

// 2024-05-01 13:45:07.123456789 UTC.
std::chrono::system_clock::time_point fixedTime()
{
    // timegm reads the broken-down time as UTC, so the stamp text does not depend on the machine's
    // zone; tm_year counts from 1900 and tm_mon from 0, so 4 is the fifth month.
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 4;
    parts.tm_mday = 1;
    parts.tm_hour = 13;
    parts.tm_min = 45;
    parts.tm_sec = 7;
    // The nanosecond fraction is cast to the clock's own tick; formatted lines show only its first
    // six digits, 123456.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(123456789));
}

// Parses the time stamp that starts a written line.
std::chrono::system_clock::time_point stampOf(const std::string& line)
{
    std::tm parts{};
    int micros = 0;
    // All seven fields of the leading stamp must parse, or the test fails and an epoch time point
    // is returned. The fraction is read as an integer, so ".000042" gives 42 microseconds.
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7) {
        ADD_FAILURE() << "no time stamp in: " << line;
        return {};
    }
    // Undo the printed forms so timegm again gets years since 1900 and a month counted from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // The result has only microsecond precision, which is why callers floor their lower bounds to
    // microseconds before comparing.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) + std::chrono::microseconds(micros);
}

// getline drops each '\n', and a final line break yields no empty last element, so a three-line
// file ending in a newline gives three entries.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// One call per severity from FATAL down to TRACE, leaving out eRAWIO, so a level's file shows
// exactly which severities it passes.
void logOnePerSeverity(KVAPILogger& logger)
{
    logger.logMsg(eFATAL, "fatal");
    logger.logMsg(eERRORL1, "error one");
    logger.logMsg(eERRORL2, "error two");
    logger.logMsg(eWARN, "warn");
    logger.logMsg(eINFO, "info");
    logger.logMsg(eDEBUG, "debug");
    logger.logMsg(eDEBUGV, "verbose");
    logger.logMsg(eDEBUGV_EX, "verbose plus");
    logger.logMsg(eTRACE, "trace");
}

MessageContextPtr contextFor(MessagePtr request, MessagePtr response)
{
    return std::make_shared<MessageContext>(request, response, std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0),
                                            Medium, nullptr, "Test::exchange");
}

MessagePtr filterWheelGoto(uint8_t position)
{
    auto request = std::make_shared<V1RequestMessage>(FWGoto, V1None);
    // The position set here is what the dumps print, e.g. 3 gives "New FW Position: 3" and the raw
    // body byte "03".
    request->getTypedBody<V1::FWGotoRequestBody>()->setPosition(position);
    return request;
}

} // namespace

TEST(LoggerLine, TimeStampTagIndentationAndText)
{
    struct Case {
        ELogSeverity severity;
        int indent;
        std::string text;
        std::string line;
    };
    // Six fractional digits, because fixedTime's 123456789 ns is cut to 123456 microseconds.
    const std::string stamp = "2024-05-01 13:45:07.123456 (UTC+0000)";
    // Both error severities share the [ERROR] tag, and eRAWIO puts the text right after the stamp
    // with no space or tag. Each indent level adds "\t- ". Trailing CR and LF are stripped, while
    // an inner newline stays.
    const Case cases[] = {
        {eFATAL, 0, "a", stamp + " [FATAL] a"},
        {eERRORL1, 0, "a", stamp + " [ERROR] a"},
        {eERRORL2, 0, "a", stamp + " [ERROR] a"},
        {eWARN, 0, "a", stamp + " [WARN] a"},
        {eINFO, 0, "a", stamp + " [INFO] a"},
        {eDEBUG, 0, "a", stamp + " [DEBUG] a"},
        {eDEBUGV, 0, "a", stamp + " [DEBUG VERBOSE] a"},
        {eDEBUGV_EX, 0, "a", stamp + " [DEBUG VERBOSE+] a"},
        {eTRACE, 0, "a", stamp + " [TRACE] a"},
        {eRAWIO, 0, "a", stamp + "a"},
        {eINFO, 1, "one", stamp + " [INFO] \t- one"},
        {eINFO, 2, "two", stamp + " [INFO] \t- \t- two"},
        // Out-of-range indentation is held to the maximum of five.
        {eINFO, 9, "deep", stamp + " [INFO] \t- \t- \t- \t- \t- deep"},
        {eINFO, 0, "crlf\r\n", stamp + " [INFO] crlf"},
        {eINFO, 0, "two\nlines\n\n", stamp + " [INFO] two\nlines"},
        {eINFO, 0, "", stamp + " [INFO] "},
    };
    for (const auto& c : cases) {
        // The indent goes in as a plain int cast to the enum, so 9, past every enumerator, can
        // test the clamp to five levels.
        LogMessageData message(c.severity, c.text, static_cast<EIndentLevel>(c.indent));
        message.setTimeStamp(fixedTime());
        EXPECT_EQ(KVAPILogger::formatLine(message), c.line) << c.text;
    }
}

// Sub-microsecond parts are cut, never rounded, and the fraction is zero-padded to six digits.
TEST(LoggerLine, MicrosecondsAreTruncatedAndPadded)
{
    struct Case {
        std::chrono::nanoseconds offset;
        std::string stamp;
    };
    using std::chrono::nanoseconds;
    // With the fixed 123456789 ns: +210 ns stays in the same microsecond, and -123456789 lands on
    // the whole second, giving .000000. -123414789 leaves 42000 ns, shown as .000042. +876543210
    // reaches 999999999 ns, shown as .999999 rather than rounded up, and one nanosecond more rolls
    // into the next second. Minus a day moves only the date.
    const Case cases[] = {
        {nanoseconds(0), "2024-05-01 13:45:07.123456 (UTC+0000)"},
        {nanoseconds(210), "2024-05-01 13:45:07.123456 (UTC+0000)"},
        {nanoseconds(-123456789), "2024-05-01 13:45:07.000000 (UTC+0000)"},
        {nanoseconds(-123414789), "2024-05-01 13:45:07.000042 (UTC+0000)"},
        {nanoseconds(876543210), "2024-05-01 13:45:07.999999 (UTC+0000)"},
        {nanoseconds(876543211), "2024-05-01 13:45:08.000000 (UTC+0000)"},
        {nanoseconds(-86400LL * 1000000000LL), "2024-04-30 13:45:07.123456 (UTC+0000)"},
    };
    for (const auto& c : cases) {
        LogMessageData message(eINFO, "x", eNoIndent);
        message.setTimeStamp(fixedTime() + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.offset));
        EXPECT_EQ(KVAPILogger::formatLine(message), c.stamp + " [INFO] x");
    }
}

TEST(LoggerLine, MessageDataStartsQueuedForTheLogger)
{
    LogMessageData message(eWARN, "text", eIndent1);
    // A freshly built message holds its text with a line break appended, status eFailed, and
    // thread id and id both 0.
    EXPECT_EQ(message.getMessage(), "text\n");
    EXPECT_EQ(message.getStatus(), eFailed);
    EXPECT_EQ(message.getThreadID(), 0);
    EXPECT_EQ(message.getID(), 0u);
    EXPECT_EQ(message.getSeverity(), eWARN);
    EXPECT_EQ(message.getIndentLevel(), eIndent1);
}

TEST(Logger, EachLevelWritesItsSeverities)
{
    // Expected file texts write "<T>" where each line's time stamp stands, and put the c_started
    // and c_ended lines around the messages.
    const std::string upToInfo = "<T> [FATAL] fatal\n<T> [ERROR] error one\n<T> [ERROR] error two\n"
                                 "<T> [WARN] warn\n<T> [INFO] info\n";
    const std::string debug = "<T> [DEBUG] debug\n";
    const std::string verbose = "<T> [DEBUG VERBOSE] verbose\n";
    const std::string verbosePlus = "<T> [DEBUG VERBOSE+] verbose plus\n";
    struct Case {
        unsigned short level;
        ELoggingMode mode;
        std::string file;
    };
    // Level 1 passes FATAL through INFO, and levels 2, 3 and 4 each add one more debug severity;
    // TRACE is written at none of them. Level 5 writes no ordinary message and no banner. Level 7
    // writes only FATAL, with the buffered banner flushed ahead of it and no end line.
    const Case cases[] = {
        {1, eRegMode, c_started + upToInfo + c_ended},
        {2, eDebugMode, c_started + upToInfo + debug + c_ended},
        {3, eVerboseMode, c_started + upToInfo + debug + verbose + c_ended},
        {4, eVerboseModeEx, c_started + upToInfo + debug + verbose + verbosePlus + c_ended},
        // Raw I/O only: neither the buffered banner nor any ordinary message.
        {5, eRawIOMode, ""},
        // Unknown levels keep FATAL only; writing it brings the buffered banner out first.
        {7, eDisabled, c_started + "<T> [FATAL] fatal\n"},
    };
    for (const auto& c : cases) {
        // A fresh temporary home per case keeps each level's file apart.
        TempHome home;
        auto logger = startLog(home.logDir(), c.level);
        EXPECT_EQ(logger->getLogMode(), c.mode);
        logOnePerSeverity(*logger);
        EXPECT_EQ(finish(*logger), c.file) << "level " << c.level;
    }
}

TEST(Logger, LevelZeroWritesNothingAndBuffers)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 0);
    // Level 0 leaves the logger suppressed with logging disabled.
    EXPECT_TRUE(logger->getIsSuppressed());
    EXPECT_EQ(logger->getLogMode(), eDisabled);
    logOnePerSeverity(*logger);
    // The banner from construction and the FATAL line wait in the buffer.
    EXPECT_EQ(logger->getLogCount(), 2u);
    logger->shutdownLogger();
    EXPECT_EQ(logger->getTxtFilePath(), "");
    EXPECT_FALSE(std::filesystem::exists(home.logDir()));
}

TEST(Logger, DroppedSeveritiesAreNotLogged)
{
    struct Case {
        unsigned short level;
        ELogSeverity severity;
        bool logged;
    };
    // Levels 0 and an unknown 9 pass FATAL only, level 5 drops even FATAL, and level 4 passes
    // DEBUG VERBOSE+ but not TRACE.
    const Case cases[] = {
        {0, eFATAL, true},   {0, eERRORL1, false}, {1, eINFO, true},     {1, eDEBUG, false},
        {4, eDEBUGV_EX, true}, {4, eTRACE, false},  {5, eFATAL, false},   {9, eFATAL, true},
        {9, eWARN, false},
    };
    // isLogged depends only on the mode set, so a logger with no directory is enough here.
    KVAPILogger logger("");
    for (const auto& c : cases) {
        logger.setLogMode(c.level);
        EXPECT_EQ(logger.isLogged(c.severity), c.logged) << c.level << " " << c.severity;
    }
}

TEST(Logger, BufferKeepsTheNewestHundredAheadOfTheFirstWrittenMessage)
{
    TempHome home;
    KVAPILogger logger(home.logDir());
    // 150 messages while still suppressed; the buffer keeps the newest 100, numbers 50 to 149, and
    // drops the oldest.
    for (int i = 0; i < 150; ++i) {
        logger.logMsg(eINFO, "early " + std::to_string(i));
    }
    EXPECT_EQ(logger.getLogCount(), 100u);
    // Let the clock move on, so that a stamp taken at write time would differ.
    const auto mark = std::chrono::system_clock::now();
    // A 2 ms busy wait makes a stamp taken at write time differ from one taken at logging time.
    while (std::chrono::system_clock::now() < mark + std::chrono::milliseconds(2)) {
    }

    // The order matters: unsuppress, set the level, then beginWriting. beginWriting alone leaves
    // all 100 buffered, and the next logged message flushes them ahead of itself, leaving the
    // count at 0.
    logger.setIsSuppressed(false);
    logger.setLogMode(1);
    logger.beginWriting();
    EXPECT_EQ(logger.getLogCount(), 100u);
    logger.logMsg(eINFO, "after start");
    EXPECT_EQ(logger.getLogCount(), 0u);

    logger.shutdownLogger();
    const std::string raw = readFile(logger.getTxtFilePath());
    std::string expected;
    for (int i = 50; i < 150; ++i) {
        expected += "<T> [INFO] early " + std::to_string(i) + "\n";
    }
    // The construction banner was the oldest buffered entry and fell out with the first 50, so the
    // file starts at "early 50".
    expected += "<T> [INFO] after start\n" + c_ended;
    EXPECT_EQ(stamped(raw), expected);

    const auto written = lines(raw);
    // 100 flushed lines, "after start" and the end line make 102.
    ASSERT_EQ(written.size(), 102u);
    // The flushed lines keep their stamps from before the wait, while the new line's stamp, cut to
    // microseconds, is no earlier than the floored mark.
    EXPECT_LT(stampOf(written.front()), mark);
    EXPECT_GE(stampOf(written[100]), std::chrono::floor<std::chrono::microseconds>(mark));
}

TEST(Logger, FileIsNamedByTheUtcDateInTheLogDirectory)
{
    TempHome home;
    const std::string before = utcDate();
    auto logger = startLog(home.logDir(), 1);
    const std::string after = utcDate();
    const std::string file = logger->getTxtFilePath();
    // Both the date read before and the one read after are accepted, in case the UTC date turns
    // over while the logger starts.
    EXPECT_TRUE(file == home.logDir() + before + ".log" || file == home.logDir() + after + ".log") << file;
    logger->logMsg(eINFO, "x");
    logger->shutdownLogger();
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(Logger, TimeStampIsTheMomentOfLogging)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 1);
    const auto before = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    logger->logMsg(eINFO, "now");
    const auto after = std::chrono::system_clock::now();
    const std::string file = logger->getTxtFilePath();
    logger->shutdownLogger();
    const auto written = lines(readFile(file));
    // Banner, the one message and the end line.
    ASSERT_EQ(written.size(), 3u);
    const auto stamp = stampOf(written[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(Logger, TextIsWrittenAsGivenWithoutTrailingLineBreaks)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 1);
    // The text is not run through any formatter, so braces and %v are written as given.
    logger->logMsg(eINFO, "braces {} {:x} and %v stay", eIndent1);
    logger->logMsg(eWARN, "carriage return\r\n", eIndent2);
    // The inner newline is kept, so this message spans two file lines.
    logger->logMsg(eINFO, "first\nsecond");
    EXPECT_EQ(finish(*logger), c_started +
                                   "<T> [INFO] \t- braces {} {:x} and %v stay\n"
                                   "<T> [WARN] \t- \t- carriage return\n"
                                   "<T> [INFO] first\nsecond\n" +
                                   c_ended);
}

TEST(Logger, BeginWritingAgainEndsTheFirstFileAndOpensTheNext)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 1);
    logger->logMsg(eINFO, "in the first");
    const std::string first = logger->getTxtFilePath();

    logger->setLogFilePath(home.path() + "/elsewhere/");
    // setLogFilePath only stores the directory; the open file stays until the next beginWriting.
    EXPECT_EQ(logger->getTxtFilePath(), first) << "the path takes effect at the next beginWriting";
    logger->beginWriting();
    logger->logMsg(eINFO, "in the second");
    const std::string second = logger->getTxtFilePath();
    EXPECT_EQ(second, home.path() + "/elsewhere/" + utcDate() + ".log");

    logger->shutdownLogger();
    EXPECT_EQ(stamped(readFile(first)), c_started + "<T> [INFO] in the first\n" + c_ended);
    // The first file ends with c_ended when the second opens. The second starts with no banner,
    // straight at its first message.
    EXPECT_EQ(stamped(readFile(second)), "<T> [INFO] in the second\n" + c_ended);
}

TEST(Logger, InfoTextBypassesFilterAndFormat)
{
    TempHome home;
    // Level 5 is raw mode: logInfo writes its text bare, with no stamp, tag, banner or end line,
    // and no filtering, while even FATAL is dropped.
    auto logger = startLog(home.logDir(), 5);
    logger->logInfo("plain {} text");
    logger->logMsg(eFATAL, "dropped in raw mode");
    EXPECT_EQ(finish(*logger), "plain {} text\n");
}

TEST(Logger, NoFileWithoutALogDirectory)
{
    KVAPILogger logger("");
    logger.setIsSuppressed(false);
    logger.setLogMode(2);
    // With an empty directory, beginWriting opens no file and messages stay buffered: the banner
    // plus "kept" make 2.
    logger.beginWriting();
    logger.logMsg(eINFO, "kept");
    EXPECT_EQ(logger.getTxtFilePath(), "");
    EXPECT_EQ(logger.getLogCount(), 2u);
}

TEST(Logger, DefaultLogPathFollowsHome)
{
    TempHome home;
    // The default is HOME followed by "/.kvapi/logs/". A relative HOME, or none at all, gives an
    // empty path, which means no file.
    EXPECT_EQ(KVAPILogger::c_defaultLogPath(), home.path() + "/.kvapi/logs/");
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(KVAPILogger::c_defaultLogPath(), "");
    ::unsetenv("HOME");
    EXPECT_EQ(KVAPILogger::c_defaultLogPath(), "");
}

TEST(Logger, RequestResponseAndHeaderDumps)
{
    const std::string rule = KVAPILogger::c_logLineBreak;
    TempHome home;
    // Level 4 passes every dump severity used below: DEBUG, DEBUG VERBOSE and DEBUG VERBOSE+.
    auto logger = startLog(home.logDir(), 4);

    MessagePtr request = filterWheelGoto(3);
    // A request with a body gives a DEBUG summary line, then a DEBUG VERBOSE hex dump of the body
    // between rule lines.
    logger->logRequestData(request);

    auto errorResponse = std::make_shared<V1ResponseMessage>(ErrorBodyType, V1None);
    errorResponse->getTypedHeader<V1::ResponseHeaderBody>()->setStatusCode(EStatusCode::DeviceBusy);
    // With a context the error line names the request's body type ("Request: FWGoto"). Without one
    // that part is left out, and an error request with no status code reads "Unknown Error".
    logger->logResponseData(*errorResponse, contextFor(request, errorResponse));
    logger->logResponseData(*errorResponse, nullptr);
    logger->logRequestData(std::make_shared<V1RequestMessage>(ErrorBodyType, V1None));

    // Status polls, with an empty body: the data line only.
    logger->logRequestData(std::make_shared<V1RequestMessage>(GetCameraStatus, V1None));
    logger->logHeaderData(request->getHeader(), "Request Header:");
    // A null request and a null header write nothing at all.
    logger->logRequestData(nullptr);
    logger->logHeaderData(nullptr, "none");

    EXPECT_EQ(finish(*logger), c_started + "<T> [DEBUG] FWGoto Request Data | New FW Position: 3\n" +
                                   "<T> [DEBUG VERBOSE] FWGoto Request Body Raw Buffer:\n" + rule + "\n03 \n" + rule +
                                   "\n" +
                                   "<T> [ERROR] ErrorBodyType Request: FWGoto Device Error :: Device is Busy and "
                                   "cannot comply\n" +
                                   "<T> [ERROR] ErrorBodyType Device Error :: Device is Busy and cannot comply\n" +
                                   "<T> [ERROR] ErrorBodyType Unknown Error\n" +
                                   "<T> [DEBUG VERBOSE+] GetCameraStatus No Data\n" +
                                   "<T> [DEBUG VERBOSE] Request Header:" + request->getHeader()->toString() + "\n" +
                                   c_ended);
}

TEST(Logger, StatusPollDumpsOnlyInTheMostVerboseMode)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 3);
    auto poll = std::make_shared<V1RequestMessage>(GetCameraStatus, V1None);
    // Level 3 passes DEBUG VERBOSE, as the FWGoto raw buffer shows, yet the poll's request and
    // header dumps are dropped, so poll dumps depend on the body type and not only on the
    // severity.
    logger->logRequestData(poll);
    logger->logHeaderData(poll->getHeader(), "Request Header:");
    logger->logRequestData(filterWheelGoto(1));
    EXPECT_EQ(finish(*logger), c_started + "<T> [DEBUG] FWGoto Request Data | New FW Position: 1\n" +
                                   "<T> [DEBUG VERBOSE] FWGoto Request Body Raw Buffer:\n" +
                                   KVAPILogger::c_logLineBreak + "\n01 \n" + KVAPILogger::c_logLineBreak + "\n" +
                                   c_ended);
}

TEST(Logger, ExceptionReports)
{
    // 45 dashes separate the request and response header sections in exception reports.
    const std::string rule(45, '-');
    MessagePtr request = filterWheelGoto(2);
    auto response = std::make_shared<V1ResponseMessage>(FWGoto, V1None);
    // A message built from an empty buffer has no header, which drives the "No header"
    // placeholders.
    auto headerless = std::make_shared<V1RequestMessage>(IOBuffer::newBuffer(0));
    ASSERT_EQ(headerless->getHeader(), nullptr);

    struct Case {
        const char* name;
        std::exception_ptr exception;
        MessageContextPtr context;
        std::string text;
    };
    // std::exception gives its what() text, and thrown strings and char pointers give their text,
    // a null pointer giving none. Any other type reads "Unknown Exception". A context adds both
    // headers, or placeholder lines for missing messages or headers, before the exception line.
    const Case cases[] = {
        {"standard", std::make_exception_ptr(std::runtime_error("boom")), nullptr, "\nException: boom"},
        {"string", std::make_exception_ptr(std::string("thrown text")), nullptr, "\nException: thrown text"},
        {"characters", std::make_exception_ptr("thrown chars"), nullptr, "\nException: thrown chars"},
        {"null characters", std::make_exception_ptr(static_cast<const char*>(nullptr)), nullptr, "\nException: "},
        {"other", std::make_exception_ptr(42), nullptr, "\nException: Unknown Exception"},
        {"headers", std::make_exception_ptr(std::runtime_error("bad")), contextFor(request, response),
         "\nRequest Header:\n" + request->getHeader()->toString() + "\n" + rule + "\nResponse Header:\n" +
             response->getHeader()->toString() + "\n" + rule + "\nException: bad"},
        {"no messages", std::make_exception_ptr(std::runtime_error("bad")), contextFor(nullptr, nullptr),
         "\nNo Request in packet \n" + rule + "\nNo Response in packet\n" + rule + "\nException: bad"},
        {"no headers", std::make_exception_ptr(std::runtime_error("bad")),
         contextFor(headerless, std::make_shared<V1ResponseMessage>(IOBuffer::newBuffer(0))),
         "\nNo header in Request\n\n" + rule + "\nNo header in response\n" + rule + "\nException: bad"},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto logger = startLog(home.logDir(), 1);
        // Each report is one ERROR entry whose text starts with a newline.
        logger->logMsg(c.exception, c.context);
        EXPECT_EQ(finish(*logger), c_started + "<T> [ERROR] " + c.text + "\n" + c_ended) << c.name;
    }

    KVAPILogger logger("");
    // A null exception_ptr makes logMsg throw std::bad_exception instead of writing a report.
    EXPECT_THROW(logger.logMsg(std::exception_ptr(), nullptr), std::bad_exception);
}

TEST(Logger, RawDumpsAtLevelFiveOnly)
{
    const std::string rule = KVAPILogger::c_logLineBreak;
    MessagePtr request = filterWheelGoto(3);
    // Image packets: header and footer only (the packet answer holds its 2-byte id).
    auto packet = std::make_shared<V1ResponseMessage>(PacketRequest, V1SeqCrc16);
    MessageContextPtr context = contextFor(request, packet);

    TempHome home;
    auto logger = startLog(home.logDir(), 5);
    // TX dumps the context's request and RX its response, each after a rule line. RX with a null
    // response prints "Invalid body type" and no bytes, and TX with a null context writes nothing.
    logger->logRAWIO(rawTX, context);
    logger->logRAWIO(rawRX, context);
    logger->logRAWIO(rawRX, contextFor(request, nullptr));
    logger->logRAWIO(rawTX, nullptr);
    EXPECT_EQ(finish(*logger), rule + "\n<R> FWGoto [OUT: 127.0.0.2]: \n\ta5 13 00 00 00 01 00 00 00 03 \n" + rule +
                                   "\n<R> PacketRequest [IN: 127.0.0.2]: \n\ta5 19 01 01 ff 00 02 00 00 00 ... "
                                   "\n\t00 00 00 \n" +
                                   rule + "\n<R> Invalid body type [IN: 127.0.0.2]:  \n");

    TempHome otherHome;
    auto verbose = startLog(otherHome.logDir(), 4);
    verbose->logRAWIO(rawTX, context);
    // At level 4 logRAWIO writes nothing, leaving only the banner and the end line.
    EXPECT_EQ(finish(*verbose), c_started + c_ended);
}

TEST(Logger, ThreadsLogWhileTheFileIsReopened)
{
    TempHome home;
    auto logger = startLog(home.logDir(), 1);
    constexpr int c_threads = 3;
    constexpr int c_perThread = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        threads.emplace_back([&, t] {
            // Every worker spins until go is set, so logging overlaps the reopen loop below.
            while (!go.load()) {
            }
            for (int i = 0; i < c_perThread; ++i) {
                logger->logMsg(eINFO, "worker " + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    go = true;
    const std::string dirs[] = {home.path() + "/a/", home.path() + "/b/"};
    // Six reopens alternate between two directories, so files are switched while workers are
    // writing.
    for (int i = 0; i < 6; ++i) {
        logger->setLogFilePath(dirs[i % 2]);
        logger->beginWriting();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logger->shutdownLogger();

    int written = 0;
    for (const std::string& file :
         {home.logDir() + utcDate() + ".log", dirs[0] + utcDate() + ".log", dirs[1] + utcDate() + ".log"}) {
        for (const auto& line : lines(readFile(file))) {
            written += line.find("[INFO] worker ") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(written, c_threads * c_perThread);
}
