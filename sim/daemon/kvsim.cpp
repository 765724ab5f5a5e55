// kvsim: a virtual camera on UDP, for developing and demonstrating
// applications without hardware; or, with --usb or --usb3, a program started
// with a virtual camera behind a USB bridge (the stand-in FTDI libraries).
#include "daemon/CommandLine.h"
#include "daemon/ExchangeLog.h"
#include "firmware/ConfigFile.h"
#include "firmware/Presets.h"
#include "udp/SimServer.h"

#include "ProjectVersion.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_outputMutex;

// One log line with a UTC time stamp to the millisecond.
void logLine(const std::string& text)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &utc);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::printf("%s.%03d %s\n", stamp, static_cast<int>(millis), text.c_str());
    std::fflush(stdout);
}

// kvsim --usb|--usb3 [--model PRESET | --config FILE] [--usb-serial TEXT] -- PROGRAM [ARGUMENTS]
// The camera lives in the stand-in FTDI library that PROGRAM loads: kvsim puts
// the stand-ins' folder on PROGRAM's library path, names the camera in
// KVSIM_FTDI_DEVICES and becomes PROGRAM. Returns only on failure.
int presentOnUsb(const std::vector<std::string>& arguments)
{
    std::string bus, camera = "Brisa", serial;
    size_t i = 0;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& flag = arguments[i];
        const bool valued = flag == "--model" || flag == "--config" || flag == "--usb-serial";
        if (valued && i + 1 >= arguments.size()) {
            std::cerr << "kvsim: " << flag << " takes a value\n";
            return 2;
        }
        if (flag == "--usb" || flag == "--usb3")
            bus = flag.substr(2);
        else if (flag == "--model" || flag == "--config")
            camera = arguments[++i];
        else if (flag == "--usb-serial")
            serial = arguments[++i];
        else {
            std::cerr << "kvsim: with --usb or --usb3 only --model, --config and --usb-serial apply, not " << flag
                      << "\n";
            return 2;
        }
    }
    if (i + 1 >= arguments.size()) {
        std::cerr << "kvsim: --usb and --usb3 start a program: kvsim --usb3 --model BrisaBC2020 -- kvcam list\n";
        return 2;
    }
    if (camera.find_first_of(",;") != std::string::npos || serial.find_first_of(",;") != std::string::npos) {
        std::cerr << "kvsim: the camera and serial cannot hold ',' or ';'\n";
        return 2;
    }
    std::string entry = bus + ":" + camera + (serial.empty() ? "" : ",serial=" + serial);
    if (const char* others = std::getenv("KVSIM_FTDI_DEVICES"))
        entry = std::string(others) + ";" + entry;
    const char* folder = std::getenv("KVSIM_FTDI_DIR");
#ifdef KVSIM_FTDI_DIR
    if (folder == nullptr)
        folder = KVSIM_FTDI_DIR;
#endif
    if (folder == nullptr) {
        std::cerr << "kvsim: set KVSIM_FTDI_DIR to the folder of the stand-in FTDI libraries\n";
        return 2;
    }
    std::string path = folder;
    if (const char* old = std::getenv("LD_LIBRARY_PATH"))
        path += std::string(":") + old;
    ::setenv("KVSIM_FTDI_DEVICES", entry.c_str(), 1);
    ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    std::vector<char*> program;
    for (size_t k = i + 1; k < arguments.size(); ++k)
        program.push_back(const_cast<char*>(arguments[k].c_str()));
    program.push_back(nullptr);
    ::execvp(program[0], program.data());
    std::cerr << "kvsim: cannot start " << program[0] << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "--usb" || argument == "--usb3")
            return presentOnUsb(arguments);
    }
    kvsim::DaemonOptions options;
    try {
        options = kvsim::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const kvsim::UsageError& e) {
        std::cerr << "kvsim: " << e.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << kvsim::CommandLine::usage();
        return 0;
    }
    if (options.version) {
        std::cout << "kvsim " << KVAPI_PROJECT_VERSION << "\n";
        return 0;
    }
    if (options.listPresets) {
        for (const auto& name : kvsim::Presets::names())
            std::cout << name << "\n";
        return 0;
    }

    // The signals are taken through a descriptor; the server thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::cerr << "kvsim: cannot take signals\n";
        return 1;
    }

    auto camera = std::make_shared<kvsim::VirtualCamera>(options.camera);
    if (options.flashFile && ::access(options.flashFile->c_str(), F_OK) == 0) {
        try {
            camera->loadFlash(*options.flashFile);
        } catch (const std::exception& e) {
            std::cerr << "kvsim: " << e.what() << "\n";
            return 1;
        }
    }
    kvsim::SimServer server(camera, options.address, options.port);
    if (options.broadcast)
        server.setBroadcastAddress(*options.broadcast);
    if (!options.quiet) {
        const bool precise = options.camera.capabilities[kv::ICamera::eSupportsPrecisionCoolerPower];
        server.setObserver([precise](const kvsim::Exchange& exchange) {
            logLine(kvsim::ExchangeLog::request(exchange));
            const std::string reply = kvsim::ExchangeLog::reply(exchange, precise);
            if (!reply.empty())
                logLine(reply);
        });
    }
    try {
        server.start();
    } catch (const std::exception& e) {
        std::cerr << "kvsim: " << e.what() << "\n";
        return 1;
    }
    const kv::ICamera::Info info = camera->info();
    logLine("kvsim: " + kvsim::ConfigFile::modelName(info.model) + " " + camera->serialText() + " (serial " +
            std::to_string(info.serialNumber) + ", firmware " + std::to_string(info.firmwareRevision) + ", " +
            std::to_string(info.numberOfSensors) + " sensor" + (info.numberOfSensors == 1 ? "" : "s") +
            ") answering on " + server.address() + ":" + std::to_string(server.port()) +
            (server.broadcastAddress().empty() ? "" : ", discovery on " + server.broadcastAddress()));
    if (const std::string warning = kvsim::CommandLine::udpWarning(options.camera); !warning.empty())
        logLine("kvsim: " + warning);

    bool readStdin = options.readStdin;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, readStdin ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo signal{};
            if (::read(signalFd, &signal, sizeof(signal)) == static_cast<ssize_t>(sizeof(signal)))
                logLine(std::string("kvsim: ") + (signal.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
            break;
        }
        if (readStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[512];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
            if (n <= 0) {
                readStdin = false; // end of input: keep running on signals alone
                continue;
            }
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                try {
                    const std::string answer = kvsim::CommandLine::runCommand(line, *camera);
                    if (!answer.empty())
                        logLine("kvsim: " + answer);
                } catch (const std::exception& e) {
                    logLine(std::string("kvsim: ") + e.what());
                }
            }
        }
    }
    server.stop();
    if (options.flashFile) {
        try {
            camera->saveFlash(*options.flashFile);
            logLine("kvsim: flash saved to " + *options.flashFile);
        } catch (const std::exception& e) {
            logLine(std::string("kvsim: ") + e.what());
        }
    }
    logLine("kvsim: stopped after " + std::to_string(server.receivedCount()) + " datagrams received, " +
            std::to_string(server.sentCount()) + " sent");
    ::close(signalFd);
    return 0;
}
