// Firmware upload and the factory operations: the commands that change a
// camera for good. `firmware` checks the file against the camera before it is
// sent; the factory operations are a group of their own, kept out of the
// everyday list of commands.
#include "Commands.h"
#include "Names.h"

#include "client/FirmwareFile.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace kvcam {

namespace {

kv::V2::IFirmwareManager* firmwareManager(kv::ICameraPtr camera)
{
    auto* manager = dynamic_cast<kv::V2::IFirmwareManager*>(camera);
    if (manager == nullptr)
        throw Failure("This camera offers no firmware upload");
    return manager;
}

kv::Factory::V2::IFactoryCamera* factoryCamera(kv::ICameraPtr camera)
{
    auto* factory = dynamic_cast<kv::Factory::V2::IFactoryCamera*>(camera);
    if (factory == nullptr)
        throw Failure("This camera offers no factory operations");
    return factory;
}

// "Writing bitstream to FPGA: N of M bytes written and verified" gives N and M.
bool parseWritten(const std::string& text, double& written, double& total)
{
    unsigned long long n = 0;
    unsigned long long m = 0;
    const size_t colon = text.find(": ");
    if (colon == std::string::npos || std::sscanf(text.c_str() + colon + 2, "%llu of %llu", &n, &m) != 2 || m == 0)
        return false;
    written = static_cast<double>(n);
    total = static_cast<double>(m);
    return true;
}

bool confirmed(const std::string& question)
{
    if (::isatty(STDIN_FILENO) != 1)
        throw UsageError("Nothing was sent: confirm with --yes when no one can answer the question");
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace

void checkFirmware(const Arguments& args)
{
    const std::string& path = args.positional.at(0);
    // A file that is no firmware file is wrong for every camera.
    const kvclient::FirmwareFile file = kvclient::readFirmwareFile(path);
    if (!file)
        throw UsageError("The firmware file " + path + " " + file.problem + "; nothing was sent");
}

void runFirmware(Context& context)
{
    Report& out = context.report;
    const std::string& path = context.args.positional.at(0);
    kv::ICameraPtr camera = context.session.camera();
    const kv::ICamera::Model model = camera->getInfo().model;
    // The file is checked against the camera as the upload will check it,
    // before the question and before anything goes to the camera.
    const kvclient::FirmwareFile file = kvclient::readFirmwareFile(path);
    if (!file)
        throw UsageError("The firmware file " + path + " " + file.problem + "; nothing was sent");
    // The platform option as initialisation read it (2147483647: never read).
    auto* factory = dynamic_cast<kv::Factory::IFactoryCamera*>(camera);
    const int platform =
        factory ? factory->getCameraOption(kv::Factory::IFactoryCamera::eCameraOptionPlatform) : 2147483647;
    if (const std::string mismatch = kvclient::firmwareMismatch(file, model, platform); !mismatch.empty())
        throw Failure(path + " " + mismatch + "; nothing was sent");
    const std::string serial = Session::serialText(camera);
    if (!context.args.has("--yes") &&
        !confirmed("Write " + path + " into the flash of " + cameraModelName(model) + " " + serial +
                   "? The camera must keep its power until the upload has ended."))
        throw Failure("Nothing was sent: the upload was not confirmed");

    kv::V2::IFirmwareManager* manager = firmwareManager(camera);
    kv::IPromisePtr promise = manager->upload(path.c_str());
    Progress progress(out.json());
    const auto start = std::chrono::steady_clock::now();
    double written = 0;
    double total = 0;
    while (promise->getStatus() == kv::IPromise::Executing || promise->getStatus() == kv::IPromise::Idle) {
        const std::string text = manager->getFPGAWorkerStatus();
        const double elapsed = secondsSince(start);
        if (parseWritten(text, written, total)) {
            const double rate = elapsed > 0 ? written / elapsed : 0;
            const double left = rate > 0 ? (total - written) / rate : 0;
            char figures[96];
            std::snprintf(figures, sizeof(figures), "%.1f of %.1f KiB  %.1f KiB/s  %s left", written / 1024,
                          total / 1024, rate / 1024, formatDuration(left).c_str());
            progress.update("Writing and verifying  " + Progress::bar(written / total) + "  " + figures);
        } else if (!text.empty()) {
            progress.update(printable(text) + "  " + formatDuration(elapsed));
        }
        if (g_interrupted) {
            progress.done();
            throw Failure("Interrupted: the upload stops and the flash is locked again; the camera starts from its "
                          "factory image until an upload completes");
        }
        pause(0.1);
    }
    progress.done();
    Session::await(promise, "The firmware upload");
    const double seconds = secondsSince(start);
    out.field("File", "file", path);
    out.field("Bytes written and verified", "bytes", written > 0 ? total : 0.0);
    out.show("Finished after", formatDuration(seconds));
    out.set("seconds", seconds);
    out.line("Power the camera off and on again to start the new firmware.");
}

const std::vector<Command>& serviceCommands()
{
    static const std::vector<Command> table = {
        {"factory", "OPERATION [ARGUMENTS]", "factory operations (service use only)",
         "WARNING: factory operations change the camera for good. A wrong serial number or a damaged\n"
         "flash can leave a camera that no longer starts. For service use only.\n"
         "\n"
         "Operations:\n"
         "  unlock                   open the camera's internal commands (before serial, memory-config)\n"
         "  serial TEXT              write the serial number, for example BR694M-24011542\n"
         "  flash-status             read the configuration flash's status byte\n"
         "  read ADDRESS LENGTH      read LENGTH bytes of the configuration flash (hexadecimal dump)\n"
         "  memory-word ADDRESS      read one word of the camera's memory (ADDRESS 0 to 255)\n"
         "  memory-config            read the memory-configuration record",
         {}, 1, 3, runFactory, checkFactory, true},
    };
    return table;
}

void checkFactory(const Arguments& args)
{
    const std::string& operation = args.positional.at(0);
    const size_t count = args.positional.size() - 1;
    const auto need = [&](size_t n) {
        if (count != n)
            throw UsageError("factory " + operation + " takes " + std::to_string(n) + " argument" +
                             (n == 1 ? "" : "s") + " (kvcam factory --help)");
    };
    if (operation == "unlock" || operation == "flash-status" || operation == "memory-config")
        need(0);
    else if (operation == "serial")
        need(1);
    else if (operation == "memory-word") {
        need(1);
        parseInteger(args.positional[1], "ADDRESS", 0, 255);
    } else if (operation == "read") {
        need(2);
        parseInteger(args.positional[1], "ADDRESS", 0, 0x7FFFFFFF);
        parseInteger(args.positional[2], "LENGTH", 1, 4096);
    } else
        throw UsageError("Unknown factory operation '" + operation + "' (kvcam factory --help)");
}

void runFactory(Context& context)
{
    Report& out = context.report;
    const std::vector<std::string>& words = context.args.positional;
    kv::Factory::V2::IFactoryCamera* camera = factoryCamera(context.session.camera());
    const std::string& operation = words.at(0);
    if (operation == "unlock") {
        Session::await(camera->unlockFactoryFunctions(), "Unlocking the internal commands");
        out.line("Internal commands unlocked.");
    } else if (operation == "serial") {
        Session::await(camera->setSerial(words[1].c_str(), words[1].size() + 1), "Writing the serial number");
        out.field("Serial", "serial", words[1]);
    } else if (operation == "flash-status") {
        Session::await(camera->queryConfigStatus(), "Reading the flash status");
        out.field("Flash status", "status", static_cast<double>(camera->getConfigStatus()));
    } else if (operation == "memory-word") {
        kv::ReadMemory::Query query;
        query.address = static_cast<uint8_t>(parseInteger(words[1], "ADDRESS", 0, 255));
        Session::await(camera->queryReadMemoryWord(query), "Reading the memory word");
        out.field("Word", "word", static_cast<double>(camera->getReadMemoryBuffer().data));
    } else if (operation == "memory-config") {
        Session::await(camera->queryMemoryConfig(), "Reading the memory configuration");
        const kv::MemoryConfig::Payload p = camera->getMemoryConfig();
        out.field("Offsets", "offsets", std::to_string(p.offsetA) + " " + std::to_string(p.offsetB) + " " +
                                            std::to_string(p.offsetC));
        out.field("Gains", "gains", std::to_string(p.gainA) + " " + std::to_string(p.gainB) + " " +
                                        std::to_string(p.gainC));
        out.field("Cooler cut-off", "coolerCutoffThreshold", static_cast<double>(p.coolerCutoffThreshold));
        out.field("Flags", "flags", static_cast<double>(p.flags));
    } else {
        kv::ConfigData::Query query;
        query.address = static_cast<uint32_t>(parseInteger(words[1], "ADDRESS", 0, 0x7FFFFFFF));
        query.dataLength = static_cast<uint32_t>(parseInteger(words[2], "LENGTH", 1, 4096));
        Session::await(camera->queryConfigDataDownload(query), "Reading the flash");
        unsigned char* data = nullptr;
        size_t length = query.dataLength;
        camera->getConfigDataExtBuffer(data, length);
        length = std::min<size_t>(length, query.dataLength);
        std::string hex;
        for (size_t i = 0; data != nullptr && i < length; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), "%02x", data[i]);
            hex += (i ? " " : "") + std::string(byte);
        }
        out.field("Bytes", "bytes", hex);
    }
}

} // namespace kvcam
