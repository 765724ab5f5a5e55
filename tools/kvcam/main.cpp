// kvcam: discovers cameras of this family and controls one of them, through
// the library's public interface only.
#include "Commands.h"
#include "Interrupt.h"
#include "ManPage.h"
#include "Names.h"

#include "ProjectVersion.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kvcam {

namespace {

const std::vector<OptionInfo> c_globalOptions = {
    {"--address", "IP[:PORT]", "look for the camera at this address only (port 6363 unless given)"},
    {"--all", nullptr, "look on USB, USB3 and every local network (the default)"},
    {"--camera", "N", "use camera N of the list, as `kvcam list` numbers them (not for firmware, factory)"},
    {"--serial", "SERIAL", "use the camera with this serial (text such as BC455M-000123-07, or its number)"},
    {"--sensor", "N", "the sensor the sensor commands work on (default 0)"},
    {"--json", nullptr, "print the result as JSON, for scripts: one object (capture: one object per line, each file's and then the summary)"},
    {"--log", "LEVEL", "the library's log level, 0 (off) to 5 (every byte), instead of logging.conf's"},
    {"--help", nullptr, "print help; `kvcam COMMAND --help` for one command"},
    {"--version", nullptr, "print kvcam's version and exit"},
};

const OptionInfo c_noWait = {"--no-wait", nullptr, "return once the camera has taken the request"};

} // namespace

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"list", "", "list the cameras found",
         "Discovers the cameras and lists them with their connection, model, serial and firmware.\n"
         "Each one is initialised to read its serial. Exits with 1 when none answers.",
         {}, 0, 0, runList, nullptr},
        {"info", "", "show the camera's identity",
         "Model, serial, firmware and protocol revisions, sensors and connection of the camera.", {}, 0, 0, runInfo, nullptr},
        {"status", "", "show the camera's status",
         "Asks the camera for its status: sensor states, temperatures, cooler power, input voltage,\n"
         "guide port and shutter.",
         {}, 0, 0, runStatus, nullptr},
        {"capabilities", "", "show what the camera supports", "The camera's capability table, as the library settled it.",
         {}, 0, 0, runCapabilities, nullptr},
        {"network", "", "show the camera's network settings",
         "The camera's address and, on a camera with Wi-Fi, its Wi-Fi settings.",
         {{"--show-passphrase", nullptr, "print the Wi-Fi passphrase instead of hiding it"}}, 0, 0, runNetwork, nullptr},
        {"cool", "SETPOINT|off", "set the cooler and follow the temperature until it settles",
         "Switches the cooler on at SETPOINT degrees Celsius and follows the sensor temperature with a\n"
         "live progress line until it stays within the tolerance for the settle time. `cool off`\n"
         "switches the cooler off. Fails when the temperature stops approaching the set-point.",
         {{"--tolerance", "DEGREES", "how close counts as there (default 0.5)"},
          {"--settle", "SECONDS", "how long it must stay there (default 3)"},
          {"--stall", "SECONDS", "fail when it has come no closer for this long (default 30)"},
          {"--timeout", "SECONDS", "give up after this long (default 900)"},
          c_noWait},
         1, 1, runCool, checkCool},
        {"wheel", "[POSITION]", "show the filter wheel, or move it",
         "Without POSITION shows the wheel: model, positions, where it is, the wheels behind it.\n"
         "With POSITION (1 to the number of positions) moves it there and follows the move.",
         {{"--timeout", "SECONDS", "give up after this long (default 60)"}}, 0, 1, runWheel, checkWheel},
        {"ao", "[X Y | center]", "show the adaptive optics, or move them",
         "Without arguments shows the unit: model, status, position, limits. With X and Y (inside the\n"
         "limits) or `center` moves it and waits until it has settled.",
         {{"--timeout", "SECONDS", "give up after this long (default 10)"}}, 0, 2, runAo, checkAo},
        {"guide", "DIRECTION MILLISECONDS", "send a guide pulse",
         "Sends a pulse north, south, east or west (n, s, e, w) on the guide port and waits until the\n"
         "camera reports it finished. MILLISECONDS is 1 to 60000.",
         {c_noWait}, 2, 2, runGuide, nullptr},
        {"sensor", "", "show a sensor's information, readout modes and gains",
         "Geometry, pixel size, filter, cooler range, binning and exposure limits of the sensor\n"
         "(--sensor N, default 0), its readout modes by number and its adjustable gains.",
         {}, 0, 0, runSensor, nullptr},
        {"setting", "[NAME [VALUE]]", "get or set a sensor setting",
         "Without NAME reads every setting; with NAME reads one; with NAME and VALUE sets it.\n"
         "NAME is one of UseOverscan, RBIPreflashDuration, RBIPreflashFlushCount, UseWindowHeater,\n"
         "FanSpeed, ToggleIRLEDs, UseOnChipBinning, UseExtTrigger, AutoFanMode, ShutterPolarity,\n"
         "EnableStatusLED, PartialExposureLength, UseFWAsShutter, AnalogGain0, AnalogGain1,\n"
         "ContinuousExposure (any case), or its number 0 to 15.",
         {}, 0, 2, runSetting, checkSetting},
        {"subframe", "[LEFT TOP WIDTH HEIGHT | full]", "show or set the subframe",
         "Without arguments shows the region the camera reads. With LEFT TOP WIDTH HEIGHT or `full`\n"
         "sets it, then shows what the camera took. The window counts binned pixels: 100 wide with\n"
         "--bin 2 covers 200 columns of the sensor; --bin goes up to the sensor's largest binning.\n"
         "An IMX455/IMX461 camera reads its whole sensor and the program that downloads cuts the\n"
         "window, which would end with kvcam: there a window is refused; give it with the exposure\n"
         "(kvcam expose --subframe, kvcam capture --subframe).",
         {{"--bin", "X[xY]", "binning with the subframe (default 1)"}}, 0, 4, runSubframe, checkSubframe},
        {"expose", "SECONDS", "take an exposure and download the image",
         "Starts an exposure of SECONDS and follows the sensor state with a progress bar until the\n"
         "image is ready to download, then downloads it (the time so far on the progress line) and\n"
         "shows its size, binning, the smallest, largest and mean pixel, and what the download cost:\n"
         "packets expected and received, duplicates, discarded datagrams, packets asked for again\n"
         "and in how many rounds, bytes, time and rate. The image is taken with the sensor's\n"
         "subframe (kvcam subframe sets it), or with --subframe and --bin. An IMX455/IMX461 camera\n"
         "reads its whole sensor and the library cuts the window, so for these the window lasts only\n"
         "while kvcam runs: give it here.\n"
         "SECONDS, --mode and --bin are checked against the sensor before the camera is asked.\n"
         "Ctrl-C, SIGTERM and SIGHUP abort the exposure (when the camera answers in time). A\n"
         "download that does not complete ends with exit status 1.",
         {{"--mode", "N|NAME", "readout mode by number or name (kvcam sensor lists them; default 0)"},
          {"--dark", nullptr, "a dark frame (shutter closed)"},
          {"--rbi", nullptr, "use the RBI preflash"},
          {"--trigger", nullptr, "wait for the external trigger"},
          {"--timeout", "SECONDS", "time allowed for the readout after the exposure, and for the download (default 120)"},
          {"--subframe", "L,T,W,H", "set this window (binned pixels) before the exposure"},
          {"--bin", "X[xY]", "set this binning before the exposure (with the whole sensor unless --subframe)"},
          {"--no-download", nullptr, "stop at ReadyToDownload and leave the image in the camera"},
          c_noWait},
         1, 1, runExpose, checkExpose},
        {"capture", "", "take exposures and write them to FITS files",
         "Takes --count exposures and writes each image to a FITS file named by the --out pattern,\n"
         "with the header capture programs write (exposure, start time, temperatures, binning,\n"
         "pixel size, gain, readout mode, subframe, camera, frame type, filter, the camera's\n"
         "metadata). A file appears under its name only when complete and never replaces one.\n"
         "Pattern fields: {n} counter (4 digits, {n:6} for 6), {frame}, {filter}, {exposure},\n"
         "{serial}, {date}, {time} (UTC, the exposure's start); without {n} later files get _0002,\n"
         "_0003 before the extension. The pattern ends in .fits (or .fit, .fts); missing folders are\n"
         "made, and every path is checked before the first exposure. Ctrl-C, SIGTERM and SIGHUP\n"
         "abort the exposure and keep the files already written; the summary (files, bytes, time,\n"
         "frames per second, failed tries, frames lost) is printed however the sequence ends.\n"
         "A frame that fails is taken again up to --retries times; without a try left it ends the\n"
         "sequence. A camera that stops answering is waited for (--wait-camera); when it answers\n"
         "again (after a reboot the library has set its cooler, wheel, settings and subframe again)\n"
         "the sequence goes on: an exposure the camera still holds is downloaded, one a reboot lost\n"
         "is taken again while tries are left, else counted lost, and kvcam ends with 1 after the\n"
         "last frame. A file that cannot be written (a full or read-only disk) stops the sequence\n"
         "at once; the complete files stay and no part-written one is left.",
         {{"--count", "N", "number of exposures (default 1)"},
          {"--exposure", "SECONDS", "exposure time (default 1; a bias takes the shortest)"},
          {"--frame", "TYPE", "light, dark, bias or flat (default light)"},
          {"--mode", "N|NAME", "readout mode by number or name (default 0)"},
          {"--gain", "G[,G2]", "gain setting (and that of the second layer), from kvcam sensor's list"},
          {"--bin", "X[xY]", "binning (default 1)"},
          {"--subframe", "L,T,W,H", "window in binned pixels (default: the sensor's subframe)"},
          {"--filter", "SLOT|NAME", "move the filter wheel first (slots count from 1)"},
          {"--filter-names", "A,B,...", "names of the wheel's slots, in slot order, for --filter and FILTER"},
          {"--cool", "SETPOINT", "cool to SETPOINT °C and wait until it settles first"},
          {"--out", "PATTERN", "file names (default {frame}_{n}.fits)"},
          {"--preview", "FILE.png", "also write an 8-bit stretched preview of the latest frame"},
          {"--preview-size", "PIXELS", "longest side of the preview (default 2048)"},
          {"--timeout", "SECONDS", "time allowed for the readout after the exposure, and for the download (default 120)"},
          {"--retries", "N", "take a frame that failed again, up to N times (default 0)"},
          {"--wait-camera", "SECONDS", "how long to wait for a camera that stopped answering (default 600; 0: not at all)"}},
         0, 0, runCapture, checkCapture},
        {"video", "", "record frames one after another to a SER video",
         "Records frames one after another to a SER file, the format planetary capture and stacking\n"
         "programs read, for --frames frames or --duration seconds, with a live line of frames per\n"
         "second, MB/s and dropped and failed frames, and a summary. Where the sensor has continuous\n"
         "mode (the IMX sensors, the GSENSE2020) the camera exposes frame after frame at its own\n"
         "rate, and frames it read out that were not downloaded in time are counted as dropped;\n"
         "other sensors, or --single, take one exposure a frame. Frames are\n"
         "16-bit, mono or with the sensor's Bayer pattern; the file's trailer holds each frame's UTC\n"
         "start. The file appears under its name when the recording ends and never replaces one.\n"
         "Ctrl-C, SIGTERM and SIGHUP end the recording with the frame under way, and the file is\n"
         "complete (header and trailer). --fits writes a FITS file a frame instead. A frame that\n"
         "fails is counted and the recording goes on; three in a row end it.",
         {{"--frames", "N", "number of frames (default 100)"},
          {"--duration", "SECONDS", "record for this long instead of a number of frames"},
          {"--exposure", "SECONDS", "exposure of each frame (default 0.01)"},
          {"--mode", "N|NAME", "readout mode by number or name (default 0)"},
          {"--bin", "X[xY]", "binning (default 1)"},
          {"--subframe", "L,T,W,H", "window in binned pixels (default: the sensor's subframe)"},
          {"--out", "PATTERN", "file name, fields as capture's (default video_{date}_{time}.ser)"},
          {"--fits", nullptr, "a FITS file a frame instead (default names video_{date}_{time}_{n}.fits)"},
          {"--single", nullptr, "one exposure a frame, even where the sensor has continuous mode"},
          {"--timeout", "SECONDS", "time allowed for each frame's readout and download (default 120)"}},
         0, 0, runVideo, checkVideo},
        {"abort", "", "abort the sensor's exposure",
         "Aborts the running exposure (an image already ready is collected first).", {}, 0, 0, runAbort, nullptr},
        {"firmware", "FILE", "write new FPGA firmware into the camera",
         "Checks that FILE (an FPGA bitstream file) is firmware for the camera's model, asks for\n"
         "confirmation, then writes it into the camera's flash with a progress bar: every block is\n"
         "read back and compared, and the flash is locked again however the upload ends. A file that\n"
         "is no firmware file, or is made for another model or FPGA platform, is refused before the\n"
         "question and before anything is sent. With several cameras answering, name the camera with\n"
         "--serial or --address (--camera N alone is refused). The camera must keep its power until\n"
         "the upload has ended; it starts the new firmware at its next power-on.",
         {{"--yes", nullptr, "do not ask for confirmation"}}, 1, 1, runFirmware, checkFirmware, true},
    };
    return table;
}

namespace {

void printOptions(const std::vector<OptionInfo>& options)
{
    for (const auto& o : options) {
        const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::printf("  %-22s %s\n", left.c_str(), o.help);
    }
}

void printUsage()
{
    std::printf("Usage: kvcam [options] COMMAND [arguments]\n"
                "\n"
                "Finds the cameras of this family on USB, USB3 and the local networks and controls one\n"
                "of them.\n"
                "\n"
                "Commands:\n");
    for (const auto& c : commands())
        std::printf("  %-14s %s\n", c.name, c.summary);
    std::printf("\nOptions:\n");
    printOptions(c_globalOptions);
    std::printf("\nService use only: `kvcam factory --help` (changes the camera for good).\n");
    std::printf("\nWith several cameras answering, choose one with --camera, --serial or --address\n"
                "(firmware and factory: --serial or --address).\n"
                "Exit status: 0 done, 1 the camera or the library failed, 2 the command line is wrong,\n"
                "130 interrupted by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP (within a second, a running\n"
                "exposure aborted first; a second signal ends it at once).\n");
}

void printCommandHelp(const Command& c)
{
    std::printf("Usage: kvcam [options] %s%s%s\n\n%s\n", c.name, *c.usage ? " " : "", c.usage, c.description);
    if (!c.options.empty()) {
        std::printf("\nOptions of %s:\n", c.name);
        printOptions(c.options);
    }
    std::printf("\nOptions of every command:\n");
    printOptions(c_globalOptions);
}

const Command* findCommand(const std::string& name)
{
    for (const auto& c : commands())
        if (name == c.name)
            return &c;
    for (const auto& c : serviceCommands())
        if (name == c.name)
            return &c;
    return nullptr;
}

const OptionInfo* findOption(const std::vector<OptionInfo>& options, const std::string& name)
{
    for (const auto& o : options)
        if (name == o.name)
            return &o;
    return nullptr;
}

bool looksLikeNumber(const std::string& text)
{
    return text.size() > 1 && text[0] == '-' && (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

struct Parsed {
    const Command* command = nullptr;
    Arguments args;
    bool help = false;
};

Parsed parse(int argc, char** argv)
{
    Parsed parsed;
    std::vector<std::string> words(argv + 1, argv + argc);
    bool optionsEnd = false;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (!optionsEnd && word == "--") {
            optionsEnd = true;
            continue;
        }
        if (optionsEnd || word.empty() || word[0] != '-' || looksLikeNumber(word)) {
            if (!parsed.command) {
                if (word == "help") {
                    parsed.help = true;
                    continue;
                }
                parsed.command = findCommand(word);
                if (!parsed.command)
                    throw UsageError("Unknown command '" + word + "' (kvcam --help lists them)");
            } else {
                parsed.args.positional.push_back(word);
            }
            continue;
        }
        if (word == "-h")
            word = "--help";
        std::string value;
        bool inlineValue = false;
        if (const auto equals = word.find('='); equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            inlineValue = true;
        }
        const OptionInfo* option = findOption(c_globalOptions, word);
        if (!option && parsed.command)
            option = findOption(parsed.command->options, word);
        if (!option)
            throw UsageError("Unknown option " + word +
                             (parsed.command ? " for " + std::string(parsed.command->name) + " (kvcam " +
                                                   parsed.command->name + " --help lists them)"
                                             : std::string(" (kvcam --help lists them)")));
        if (option->value && !inlineValue) {
            if (i + 1 >= words.size())
                throw UsageError(word + " needs a value (" + option->value + ")");
            value = words[++i];
        } else if (!option->value && inlineValue) {
            throw UsageError(word + " takes no value");
        }
        if (word == "--help")
            parsed.help = true;
        parsed.args.set(word, value);
    }
    return parsed;
}

Selection selectionOf(const Arguments& args)
{
    Selection selection;
    if (args.has("--address") && args.has("--all"))
        throw UsageError("--address and --all both say where to look; give one");
    if (args.has("--address"))
        parseAddress(args.value("--address"), selection);
    selection.index = args.integer("--camera", -1, 0, 1000);
    selection.serial = args.value("--serial");
    selection.sensor = args.integer("--sensor", 0, 0, 1);
    selection.logLevel = args.integer("--log", -1, 0, 5);
    return selection;
}

// A failure's message, on the standard error and, with --json, as
// {"error": ...} on the standard output.
void printError(const std::string& message, bool json)
{
    if (json) {
        Json error = Json::object();
        error["error"] = message;
        std::printf("%s\n", error.dump().c_str());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "kvcam: %s\n", printable(message).c_str());
}

// A usage error, with the command's usage line when the command is known.
void printUsageError(const std::string& message, const Command* command, bool json)
{
    printError(message, json);
    if (command)
        std::fprintf(stderr, "Usage: kvcam [options] %s%s%s\n", command->name, *command->usage ? " " : "", command->usage);
}

// The options that name the camera of this run, to repeat in a hint.
std::string cameraOptions(const Selection& selection)
{
    std::string text;
    if (!selection.address.empty())
        text += " --address " + selection.address +
                (selection.port != kvclient::c_cameraPort ? ":" + std::to_string(selection.port) : "");
    if (!selection.serial.empty())
        text += " --serial " + selection.serial;
    else if (selection.index >= 0)
        text += " --camera " + std::to_string(selection.index);
    if (selection.sensor != 0)
        text += " --sensor " + std::to_string(selection.sensor);
    return text;
}

// The command with the camera, on the worker thread; its exit status.
int execute(const Command& command, const Arguments& args, const Selection& selection, bool json)
{
    std::string failure;
    try {
        Report report(json);
        Session session(selection, command.lasting);
        Context context{session, args, report};
        command.run(context);
        report.finish();
        return g_interrupted ? interruptedStatus() : 0;
    } catch (const UsageError& e) {
        if (claimOutput()) {
            printClosingOutput();
            printUsageError(e.what(), &command, json);
        }
        return 2;
    } catch (const BusyFailure& e) {
        failure = std::string(e.what()) + ". An exposure may still be running: `kvcam" + cameraOptions(selection) +
                  " abort` ends it (kvcam status shows the sensor's state)";
    } catch (const std::exception& e) {
        // Failures, and errors the library raised.
        failure = e.what();
    } catch (...) {
        failure = "The library raised an error that is no std::exception";
    }
    if (claimOutput()) {
        printClosingOutput();
        printError(failure, json);
    }
    // A signal ends the program as the shell expects.
    return g_interrupted ? interruptedStatus() : 1;
}

} // namespace

int run(int argc, char** argv)
{
    bool json = false;
    for (int i = 1; i < argc; ++i)
        json = json || std::strcmp(argv[i], "--json") == 0;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kvcam %s\n", KVAPI_PROJECT_VERSION);
            return 0;
        }
        // The build writes the manual page with this.
        if (std::strcmp(argv[i], "--help-man") == 0) {
            std::fputs(manPage(c_globalOptions, KVAPI_PROJECT_VERSION).c_str(), stdout);
            return 0;
        }
    }
    const Command* command = nullptr;
    Parsed parsed;
    Selection selection;
    try {
        parsed = parse(argc, argv);
        command = parsed.command;
        if (parsed.help || !command) {
            if (command)
                printCommandHelp(*command);
            else if (!parsed.args.positional.empty() || parsed.help)
                printUsage();
            else {
                printUsage();
                return 2;
            }
            return 0;
        }
        const size_t count = parsed.args.positional.size();
        if (count < command->minArguments || count > command->maxArguments)
            throw UsageError(std::string(command->name) + " takes " + (*command->usage ? command->usage : "no arguments") +
                             " (kvcam " + command->name + " --help)");
        selection = selectionOf(parsed.args);
        // Everything the camera has no say in is checked before it is asked anything.
        if (command->check)
            command->check(parsed.args);
    } catch (const UsageError& e) {
        printUsageError(e.what(), command, json);
        return 2;
    }
    return runInterruptible([&] { return execute(*command, parsed.args, selection, json); }, json);
}

} // namespace kvcam

int main(int argc, char** argv)
{
    return kvcam::run(argc, argv);
}
