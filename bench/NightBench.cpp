// One compressed night, the way a user runs it: kvsim as its own process and
// `kvcam capture` run after run for 500 frames of a mixed sequence (lights
// through four filters, darks, bias; the filter changes every 50 frames), while
// a schedule of faults is typed on kvsim's standard input: loss bursts, a 30 s
// pause of the link, a reboot, answers that come late, and the output disk
// filling up near the end (after which the rest is taken once space is freed,
// as a user would). It prints the frames written, the tries that failed and
// were taken again, the frames lost, the time from each fault's end to the next
// frame written, and the RSS, threads and descriptors of kvcam and kvsim every
// 100 frames.
//
// It makes a network and mount namespace of its own (root, or unprivileged user
// namespaces): kvsim on 127.0.0.2 there, the frames on a tmpfs. Not a test: it
// takes a few minutes. Usage: bench_night [--frames N] [--keep FOLDER]
#include "integration/JsonValue.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

double elapsed()
{
    return std::chrono::duration<double>(Clock::now() - g_start).count();
}

constexpr const char* c_address = "127.0.0.2";
constexpr float c_setpoint = -10.0f;

// A Brisa whose firmware reports its cooler, with a wheel that moves quickly and
// a sensor that cools and warms at once, so that the night is mostly frames.
constexpr const char* c_camera = R"(preset: Brisa
firmwareRevision: 23
thermal: { ambient: 15, maxDelta: 35, coolingRate: 20, warmingRate: 5 }
filterWheel: { present: true, id: 56, slotMoveMs: 50 }
images: { packetPixels: 1024 }
)";

// Puts this process in a network and mount namespace of its own, loopback up
// and mounts private; false where neither root nor a user namespace allows it.
bool ownNamespaces()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return false;
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1\n";
        std::ofstream("/proc/self/setgroups") << "deny\n";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1\n";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = sock >= 0 && ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    if (sock >= 0)
        ::close(sock);
    return up;
}

std::string makeFolder(const char* stem)
{
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!::mkdtemp(text.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return text.data();
}

// A program started with its standard input a pipe (when asked), its standard
// output a pipe or a file, and its standard error a file.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string outFile;
    std::string errFile;
    std::string buffered; // what came on `out` and is no whole line yet

    // Its next whole line within `timeout` ms, or nothing.
    std::optional<std::string> line(int timeout)
    {
        for (;;) {
            const auto end = buffered.find('\n');
            if (end != std::string::npos) {
                std::string text = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return text;
            }
            if (out < 0)
                return std::nullopt;
            pollfd ready{out, POLLIN, 0};
            if (::poll(&ready, 1, timeout) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(out, chunk, sizeof chunk);
            if (got <= 0) {
                ::close(out);
                out = -1;
                return std::nullopt;
            }
            buffered.append(chunk, static_cast<size_t>(got));
            timeout = 0;
        }
    }
    void type(const std::string& text) const
    {
        const std::string line = text + "\n";
        if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::fprintf(stderr, "cannot write to kvsim: %s\n", std::strerror(errno));
    }
    // The exit status, or -1 while it runs.
    int poll()
    {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -pid;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return pid > 0 ? -1 : m_status;
    }
    int wait()
    {
        while (poll() < 0)
            ::poll(nullptr, 0, 10);
        return m_status;
    }

private:
    int m_status = -1;
};

Child spawn(const std::vector<std::string>& arguments, const std::string& home, bool input, bool outputPipe,
            const std::string& logs)
{
    static int count = 0;
    Child child;
    child.errFile = logs + "/" + std::to_string(++count) + ".err";
    child.outFile = logs + "/" + std::to_string(count) + ".out";
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if ((input && ::pipe2(inPipe, O_CLOEXEC) != 0) || (outputPipe && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
        std::perror("pipe");
        std::exit(1);
    }
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "HOME=", 5) != 0)
            variables.emplace_back(*entry);
    variables.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        const int in = input ? inPipe[0] : ::open("/dev/null", O_RDONLY);
        const int out = outputPipe ? outPipe[1] : ::open(child.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(child.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (input) {
        ::close(inPipe[0]);
        child.in = inPipe[1];
    }
    if (outputPipe) {
        ::close(outPipe[1]);
        child.out = outPipe[0];
    }
    return child;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Resources {
    long rssKb = -1;
    long threads = -1;
    long descriptors = -1;
};

Resources resourcesOf(pid_t pid)
{
    Resources r;
    if (pid <= 0)
        return r;
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            r.rssKb = std::atol(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            r.threads = std::atol(line.c_str() + 8);
    }
    if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        r.descriptors = 0;
        while (const dirent* entry = ::readdir(fds))
            r.descriptors += entry->d_name[0] != '.';
        ::closedir(fds);
    }
    return r;
}

// A run of kvcam capture: one kind of frame, one filter.
struct Block {
    const char* frame;
    int filter;      // slot from 1; 0: where the wheel is
    double exposure; // 0: the sensor's shortest (bias)
};

constexpr Block c_blocks[] = {
    {"light", 1, 0.05}, {"light", 2, 0.05}, {"light", 3, 0.05}, {"light", 4, 0.05}, {"dark", 0, 0.05},
    {"bias", 0, 0.0},   {"light", 1, 0.05}, {"light", 2, 0.05}, {"light", 3, 0.05}, {"light", 4, 0.05},
};

// A fault, typed on kvsim's standard input once `atFrame` frames are written.
struct Fault {
    long atFrame;
    const char* name;
    std::string command;    // empty: the output disk fills up
    double seconds;         // how long the camera is away (pause, reboot); 0: not away
    long endAtFrame;        // with endCommand: when the fault is taken back
    std::string endCommand;
    // As it went.
    double started = -1.0;
    double ended = -1.0;    // when the camera answers again, or the fault was taken back
    double nextFrame = -1.0;
    long failedTries = 0;
    double longestGap = 0.0; // between two frames written, from the fault's start to the next frame after its end
    bool heardBack = false;
    double heardBackAt = -1.0;
    double lateAnswers = 0;   // late answers: how many, and how late
    double lateSeconds = 0;
};

// kvsim with the camera above, answering on c_address.
Child startKvsim(const std::string& kvsim, const std::string& config, const std::string& home, const std::string& logs)
{
    Child child = spawn({kvsim, "--config", config, "--address", c_address, "--quiet"}, home, true, false, logs);
    for (int i = 0; i < 1000 && readFile(child.outFile).find("answering on") == std::string::npos; ++i)
        ::poll(nullptr, 0, 10);
    if (readFile(child.outFile).find("answering on") == std::string::npos) {
        std::fprintf(stderr, "kvsim did not start: %s\n", readFile(child.errFile).c_str());
        std::exit(1);
    }
    return child;
}

// Fills the file system of `ballast` with that file.
void fillDisk(const std::string& ballast)
{
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    static const std::vector<char> block(1 << 16, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

long countFiles(const std::string& folder, bool partOnly)
{
    long n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
            n += partOnly ? part : (name.size() > 5 && name.compare(name.size() - 5, 5, ".fits") == 0);
        }
        ::closedir(dir);
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    long total = 500;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            total = std::max(10L, std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = argv[i + 1];
    }
    const long perBlock = total / 10;
    total = perBlock * 10;
    const auto at = [&](double fraction) { return static_cast<long>(static_cast<double>(total) * fraction); };

    if (!ownNamespaces()) {
        std::fprintf(stderr, "bench_night needs a network and mount namespace of its own: run it as root, or where "
                             "unprivileged user namespaces are allowed\n");
        return 77;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string home = makeFolder("night-home");
    const std::string logs = makeFolder("night-logs");
    const std::string disk = makeFolder("night-disk");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m") != 0) {
        std::perror("mount tmpfs");
        return 1;
    }
    const std::string frames = disk + "/frames";
    ::mkdir(frames.c_str(), 0755);
    const std::string ballast = disk + "/ballast";
    const std::string config = home + "/camera.yml";
    std::ofstream(config) << c_camera;

    std::vector<Fault> faults = {
        {at(0.06), "loss bursts, 3 of every 20 datagrams", "burst-loss 3 20", 0.0, at(0.14), "burst-loss 0 0"},
        {at(0.24), "link pause of 30 s", "pause 30", 30.0, 0, ""},
        {at(0.42), "camera reboot of 10 s", "reboot 10", 10.0, 0, ""},
        {at(0.60), "4 answers 2.5 s late", "late 4 2500", 0.0, 0, "", -1, -1, -1, 0, 0.0, false, -1, 4, 2.5},
        {at(0.76), "loss bursts, 5 of every 50 datagrams", "burst-loss 5 50", 0.0, at(0.84), "burst-loss 0 0"},
        {at(0.96), "full output disk", "", 0.0, 0, ""},
    };

    Child kvsim = startKvsim(KVSIM_EXECUTABLE, config, home, logs);
    std::printf("One compressed night: %ld frames (%ld per run of kvcam capture, 64 x 48 pixels, 0.05 s), kvsim at %s "
                "(pid %d)\n",
                total, perBlock, c_address, kvsim.pid);

    long good = 0;
    long position = 0; // frames of the sequence done or given up
    long failedTries = 0;
    long retried = 0;
    long lostReported = 0;
    long absences = 0;
    long reboots = 0;
    long endedRuns = 0; // by a failure kvcam reported
    std::vector<std::string> notes;
    struct Sample {
        long frames;
        double time;
        Resources kvcam;
        Resources kvsim;
    };
    std::vector<Sample> samples;
    std::vector<double> frameGaps;
    double lastFrame = -1.0;
    bool diskStopped = false;

    const auto faultsDue = [&](pid_t kvcamPid) {
        for (Fault& f : faults) {
            if (f.started < 0 && position >= f.atFrame) {
                f.started = elapsed();
                if (f.command.empty())
                    fillDisk(ballast);
                else
                    kvsim.type(f.command);
                if (f.seconds > 0)
                    f.ended = f.started + f.seconds;
                else if (f.lateAnswers > 0)
                    f.ended = f.started + f.lateAnswers * f.lateSeconds; // at the latest
                else if (f.endCommand.empty())
                    f.ended = f.started;
                std::printf("  %7.1f s  frame %4ld  fault: %s\n", f.started, position, f.name);
            }
            if (f.started >= 0 && f.ended < 0 && !f.endCommand.empty() && position >= f.endAtFrame) {
                kvsim.type(f.endCommand);
                f.ended = elapsed();
                std::printf("  %7.1f s  frame %4ld  fault over: %s\n", f.ended, position, f.name);
            }
        }
        (void)kvcamPid;
    };

    long block = 0;
    long remaining = perBlock; // of the current block
    while (block < 10) {
        const Block& b = c_blocks[block];
        std::vector<std::string> arguments = {KVCAM_EXECUTABLE, "--address", c_address, "capture", "--json",
                                              "--count", std::to_string(remaining), "--frame", b.frame,
                                              "--cool", "-10", "--subframe", "0,0,64,48", "--retries", "2",
                                              "--wait-camera", "120", "--filter-names", "L,R,G,B",
                                              "--out", frames + "/{frame}_{filter}_{n}.fits"};
        if (b.exposure > 0) {
            arguments.push_back("--exposure");
            arguments.push_back(std::to_string(b.exposure));
        }
        if (b.filter > 0) {
            arguments.push_back("--filter");
            arguments.push_back(std::to_string(b.filter));
        }
        position = block * perBlock + (perBlock - remaining);
        Child kvcam = spawn(arguments, home, false, true, logs);
        long writtenThisRun = 0;
        Resources runLow{1L << 40, 1L << 40, 1L << 40};
        Resources runHigh{0, 0, 0};
        std::optional<kvtest::JsonValue> summary;
        for (;;) {
            faultsDue(kvcam.pid);
            const std::optional<std::string> text = kvcam.line(100);
            if (!text) {
                if (kvcam.out < 0)
                    break;
                continue;
            }
            kvtest::JsonValue line;
            try {
                line = kvtest::JsonValue::parse(*text);
            } catch (const std::exception&) {
                continue; // the cooling report's object comes whole at the end
            }
            const double now = elapsed();
            if (line.has("path")) {
                ++good;
                ++position;
                ++writtenThisRun;
                if (lastFrame >= 0) {
                    frameGaps.push_back(now - lastFrame);
                    for (Fault& f : faults)
                        if (f.started >= 0 && f.nextFrame < 0)
                            f.longestGap = std::max(f.longestGap, now - std::max(lastFrame, f.started));
                }
                lastFrame = now;
                for (Fault& f : faults)
                    if (f.ended >= 0 && f.nextFrame < 0 && now >= f.ended)
                        f.nextFrame = now;
                if (good % 100 == 0 || good == 1 || good == total)
                    samples.push_back({good, now, resourcesOf(kvcam.pid), resourcesOf(kvsim.pid)});
                // Within a run, every 10 frames: the range each figure took.
                if (writtenThisRun % 10 == 0) {
                    const Resources r = resourcesOf(kvcam.pid);
                    runLow.rssKb = std::min(runLow.rssKb, r.rssKb);
                    runHigh.rssKb = std::max(runHigh.rssKb, r.rssKb);
                    runLow.threads = std::min(runLow.threads, r.threads);
                    runHigh.threads = std::max(runHigh.threads, r.threads);
                    runLow.descriptors = std::min(runLow.descriptors, r.descriptors);
                    runHigh.descriptors = std::max(runHigh.descriptors, r.descriptors);
                }
            } else if (line.has("event")) {
                const std::string event = line["event"].string;
                std::printf("  %7.1f s  frame %4ld  kvcam: %s\n", now, good, line["detail"].string.c_str());
                if (event == "cameraBack") {
                    for (Fault& f : faults) {
                        if (f.started >= 0 && !f.heardBack && f.seconds > 0) {
                            f.heardBack = true;
                            f.heardBackAt = now;
                            break;
                        }
                    }
                }
            } else if (line.has("summary")) {
                summary = line["summary"];
            }
        }
        const int status = kvcam.wait();
        const std::string err = readFile(kvcam.errFile);
        if (summary) {
            const kvtest::JsonValue& s = *summary;
            failedTries += static_cast<long>(s["failed"].number);
            retried += static_cast<long>(s["retried"].number);
            lostReported += static_cast<long>(s["lost"].items.size());
            absences += static_cast<long>(s["cameraAbsences"].number);
            reboots += static_cast<long>(s["cameraReboots"].number);
            for (const kvtest::JsonValue& failure : s["failures"].items) {
                const long frame = good - writtenThisRun + static_cast<long>(failure["frame"].number);
                for (auto f = faults.rbegin(); f != faults.rend(); ++f) {
                    if (f->started >= 0 && frame > f->atFrame - 2) {
                        ++f->failedTries;
                        break;
                    }
                }
                std::printf("  frame %4ld try %ld failed: %s\n", frame, static_cast<long>(failure["try"].number),
                            failure["reason"].string.c_str());
            }
        }
        const long lostHere = summary ? static_cast<long>((*summary)["lost"].items.size()) : 0;
        const long taken = writtenThisRun + lostHere;
        std::printf("  %7.1f s  run %ld (%s%s): %ld of %ld written, status %d", elapsed(), block + 1, b.frame,
                    b.filter ? (std::string(", filter ") + "LRGB"[b.filter - 1]).c_str() : "", writtenThisRun,
                    remaining, status);
        if (runHigh.rssKb > 0)
            std::printf("; kvcam every 10 frames: RSS %ld-%ld kB, threads %ld-%ld, fds %ld-%ld", runLow.rssKb,
                        runHigh.rssKb, runLow.threads, runHigh.threads, runLow.descriptors, runHigh.descriptors);
        std::printf("\n");
        if (status != 0 && taken < remaining) {
            const auto kvcamLine = err.rfind("kvcam: ");
            const std::string why = kvcamLine == std::string::npos ? err : err.substr(kvcamLine);
            std::printf("            %s", why.c_str());
            if (why.find("the disk is full") != std::string::npos && !diskStopped) {
                // As a user would: make room and take the rest.
                diskStopped = true;
                notes.push_back("the full disk stopped run " + std::to_string(block + 1) + " after " +
                                std::to_string(good) + " frames; " + std::to_string(countFiles(frames, true)) +
                                " part-written files left, " + std::to_string(countFiles(frames, false)) +
                                " complete files on the disk");
                ::unlink(ballast.c_str());
                for (Fault& f : faults)
                    if (f.command.empty() && f.ended < 0)
                        f.ended = elapsed();
                remaining -= taken;
                continue;
            }
            ++endedRuns;
            notes.push_back("run " + std::to_string(block + 1) + " ended early: " + why);
        }
        ++block;
        remaining = perBlock;
    }
    const Resources kvsimEnd = resourcesOf(kvsim.pid);
    kvsim.type("state");
    ::poll(nullptr, 0, 300);
    const std::string kvsimState = readFile(kvsim.outFile);
    ::kill(kvsim.pid, SIGTERM);
    kvsim.wait();

    // The report.
    std::sort(frameGaps.begin(), frameGaps.end());
    const double medianGap = frameGaps.empty() ? 0.0 : frameGaps[frameGaps.size() / 2];
    const long files = countFiles(frames, false);
    const long parts = countFiles(frames, true);
    std::printf("\nFrames: %ld asked, %ld written (%ld files on the disk, %ld part-written), %ld lost "
                "(%ld of them reported lost while the camera was away)\n",
                total, good, files, parts, total - good, lostReported);
    std::printf("Tries that failed: %ld, taken again: %ld; camera away %ld times, rebooted %ld times\n", failedTries,
                retried, absences, reboots);
    std::printf("Time: %.1f s in all, a frame every %.2f s (median)\n", elapsed(), medianGap);
    std::printf("\n%-40s %9s %12s %13s %14s %14s %6s\n", "Fault", "at frame", "failed tries", "longest gap s",
                "back heard +s", "next frame +s", "<= 5s");
    bool recoveredInTime = true;
    for (const Fault& f : faults) {
        const double recovery = f.nextFrame >= 0 && f.ended >= 0 ? f.nextFrame - f.ended : -1.0;
        const bool inTime = recovery >= 0 && recovery <= 5.0;
        recoveredInTime = recoveredInTime && inTime;
        char heard[32] = "-";
        if (f.heardBack)
            std::snprintf(heard, sizeof heard, "%.2f", f.heardBackAt - f.ended);
        std::printf("%-40s %9ld %12ld %13.2f %14s %14.2f %6s\n", f.name, f.atFrame, f.failedTries, f.longestGap,
                    heard, recovery, inTime ? "yes" : "NO");
    }
    std::printf("(longest gap: between two frames written while the fault lasted; +s: seconds after the camera "
                "answered again, or after the fault was taken back: for the full disk, after room was made)\n");
    std::printf("\n%8s %9s | %12s %8s %6s | %12s %8s %6s\n", "frames", "time s", "kvcam RSS kB", "threads", "fds",
                "kvsim RSS kB", "threads", "fds");
    for (const Sample& s : samples)
        std::printf("%8ld %9.1f | %12ld %8ld %6ld | %12ld %8ld %6ld\n", s.frames, s.time, s.kvcam.rssKb,
                    s.kvcam.threads, s.kvcam.descriptors, s.kvsim.rssKb, s.kvsim.threads, s.kvsim.descriptors);
    std::printf("%8s %9.1f | %12s %8s %6s | %12ld %8ld %6ld\n", "end", elapsed(), "", "", "", kvsimEnd.rssKb,
                kvsimEnd.threads, kvsimEnd.descriptors);
    for (const std::string& note : notes)
        std::printf("Note: %s\n", note.c_str());
    const auto stateLine = kvsimState.rfind("kvsim: sensor state");
    if (stateLine != std::string::npos)
        std::printf("kvsim at the end: %s", kvsimState.substr(stateLine).c_str());

    const bool noneLost = total - good == lostReported;
    const bool allAccounted = failedTries == retried + lostReported + endedRuns;
    std::printf("\nGoals: frames lost only while the camera was away: %s; every failed try taken again or reported: "
                "%s; recovery within 5 s: %s; no part-written file: %s\n",
                noneLost ? "yes" : "NO", allAccounted ? "yes" : "NO", recoveredInTime ? "yes" : "NO",
                parts == 0 ? "yes" : "NO");
    std::fflush(stdout);
    std::error_code ignored;
    if (!keep.empty())
        std::filesystem::copy(frames, keep, std::filesystem::copy_options::recursive, ignored);
    ::umount2(disk.c_str(), MNT_DETACH);
    for (const std::string& folder : {home, logs, disk})
        std::filesystem::remove_all(folder, ignored);
    return noneLost && allAccounted && recoveredInTime && parts == 0 ? 0 : 1;
}
