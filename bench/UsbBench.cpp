// USB and USB3 figures against the stand-in FTDI libraries (sim/ftdi), through
// the public interface:
//  - the round trip of one GetCameraStatus exchange over each bridge (median and
//    99th percentile, microseconds);
//  - a GSENSE2020 two-layer frame downloaded raw over USB3 and descrambled
//    (MB/s from the StartDownload request to the finished image), beside a
//    memcpy of the same bytes timed in the same run.
// The stand-ins hold the virtual cameras in this process; the bridges add their
// latency timers, not their wire rates.

#include <kvapi/kvapi.h>

#include "RoundTrips.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using clock_type = std::chrono::steady_clock;

namespace {

// A stand-in library, loaded by name as the transports load it.
struct StandIn {
    explicit StandIn(const char* name) : handle(dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
            control = reinterpret_cast<int (*)(const char*, char*, unsigned long)>(dlsym(handle, "kvsim_ftdi_control"));
    }
    ~StandIn()
    {
        if (control != nullptr)
            control("reset", nullptr, 0);
        if (handle != nullptr)
            dlclose(handle);
    }
    bool run(const std::string& command) { return control != nullptr && control(command.c_str(), nullptr, 0) == 0; }

    void* handle;
    int (*control)(const char*, char*, unsigned long) = nullptr;
};

// Waits for the promise and releases it; true when it completed.
bool settle(kv::IPromisePtr promise)
{
    if (promise == nullptr)
        return false;
    const bool complete = promise->wait() == kv::IPromise::Complete;
    promise->release();
    return complete;
}

// The first USB camera of a fresh gateway, initialised; null on failure.
kv::ICamera* firstCamera(kv::IGateway* gateway)
{
    gateway->queryUSBCameras();
    kv::ICamera* camera = gateway->getUSBCamera(0);
    return camera != nullptr && camera->initialize() ? camera : nullptr;
}

void BM_GetCameraStatusRoundTrip(benchmark::State& state)
{
    const bool usb3 = state.range(0) == 3;
    StandIn lib(usb3 ? "libftd3xx.so" : "libftd2xx.so");
    if (!lib.run("reset") || !lib.run(usb3 ? "add usb3:BrisaBC2020" : "add usb:Brisa")) {
        state.SkipWithError("stand-in FTDI library not found");
        return;
    }
    kv::IGateway* gateway = getGateway();
    kv::ICamera* camera = firstCamera(gateway);
    if (camera == nullptr) {
        deleteGateway(gateway);
        state.SkipWithError("no camera");
        return;
    }
    std::vector<double> micros;
    size_t failures = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        failures += settle(camera->queryStatus()) ? 0 : 1;
        micros.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    reportRoundTrips(state, micros, failures);
    deleteGateway(gateway);
}
BENCHMARK(BM_GetCameraStatusRoundTrip)->Arg(2)->Arg(3)->Iterations(2000)->Unit(benchmark::kMicrosecond);

double memcpySeconds(size_t bytes)
{
    std::vector<char> from(bytes, 1), to(bytes, 0);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = clock_type::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return best;
}

void BM_Gsense2020RawDownload(benchmark::State& state)
{
    StandIn lib("libftd3xx.so");
    if (!lib.run("reset") || !lib.run("add usb3:BrisaBC2020")) {
        state.SkipWithError("stand-in FTDI library not found");
        return;
    }
    kv::IGateway* gateway = getGateway();
    kv::ICamera* camera = firstCamera(gateway);
    kv::ISensor* sensor = camera != nullptr ? camera->getSensor(0) : nullptr;
    if (sensor == nullptr) {
        deleteGateway(gateway);
        state.SkipWithError("no camera");
        return;
    }
    const size_t bytes = 2u * 2 * 2048 * 2048; // two layers of 16-bit pixels
    const double copy = memcpySeconds(bytes);
    double total = 0;
    size_t failures = 0;
    for (auto _ : state) {
        kv::TExposureOptions options;
        options.duration = 0.001f;
        options.readoutMode = 0; // HDR: both gain layers
        failures += settle(sensor->startExposure(options)) ? 0 : 1;
        // Followed to ReadyToDownload (the camera prepares the frame meanwhile).
        const auto deadline = clock_type::now() + std::chrono::seconds(10);
        while (clock_type::now() < deadline) {
            if (settle(camera->queryStatus()) && camera->getStatus().mainSensorState == kv::ISensor::ReadyToDownload)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto start = clock_type::now();
        failures += settle(sensor->startDownload()) ? 0 : 1;
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double perIteration = total / static_cast<double>(std::max<size_t>(state.iterations(), 1));
    state.counters["MB/s"] = bytes / perIteration / 1e6;
    state.counters["memcpy_MB/s"] = bytes / copy / 1e6;
    state.counters["failures"] = static_cast<double>(failures);
    deleteGateway(gateway);
}
BENCHMARK(BM_Gsense2020RawDownload)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The stand-ins are found through LD_LIBRARY_PATH, which the loader reads
    // at start: without it, start again with their folder on it.
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (path == nullptr || std::string(path).find(KVSIM_FTDI_DIR) == std::string::npos) {
        const std::string value = std::string(KVSIM_FTDI_DIR) + (path ? std::string(":") + path : std::string());
        ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
        ::execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
