// How long a guide pulse takes to reach the camera while an image downloads
// over a slow link, beside the same pulse with the link idle, in the same run.
// A virtual camera on loopback whose image datagrams leave at 20 MB/s (as
// kvsim --link-rate 20); through the public interface, a second thread sends a
// pulse every few milliseconds during a message-mode download (a Brisa CCD
// frame) and a stream download (an IMX455 window), and the camera's journal
// says when each arrived. Also: a status read during the download, which
// answers from what was last read. Median, 99th percentile and worst, in ms.
#include <kvapi/kvapi.h>

#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "udp/SimServer.h"
#include "unit/logging/LogFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr const char* c_address = "127.0.0.2";
constexpr double c_linkRate = 20e6; // bytes per second
constexpr size_t c_samples = 200;
// Time between two pulses: a guider pulses far less often.
constexpr std::chrono::milliseconds c_pulseSpacing{5};

struct Samples {
    std::vector<double> toCamera; // call to the camera's reception, ms
    std::vector<double> answered; // call to the completed promise, ms
    std::vector<double> status;   // a status read, call to completed promise, ms
};

double millis(SteadyTime::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void report(const char* what, const std::vector<double>& values, double baseline)
{
    const double median = percentile(values, 0.5);
    std::printf("  %-34s n=%4zu  median %7.3f  p99 %7.3f  max %8.3f ms", what, values.size(), median,
                percentile(values, 0.99), percentile(values, 1.0));
    if (baseline > 0.0)
        std::printf("  (%.1f x idle)", median / baseline);
    std::printf("\n");
}

kv::TSubframe subframe(int left, int top, int width, int height)
{
    kv::TSubframe s;
    s.binX = s.binY = 1;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    return s;
}

class Rig {
public:
    Rig(const char* preset, const kv::TSubframe& window) : m_window(window)
    {
        kvsim::CameraConfig config = kvsim::Presets::camera(preset);
        config.images.linkRate = c_linkRate;
        m_sim = std::make_shared<kvsim::VirtualCamera>(config);
        m_server = std::make_unique<kvsim::SimServer>(m_sim, c_address);
        m_server->start();
        m_gateway = getGateway();
        m_gateway->queryNetCamera(c_address, kvsim::SimServer::c_defaultPort);
        m_camera = m_gateway->getNetCamera(c_address, kvsim::SimServer::c_defaultPort);
        if (m_camera == nullptr || !m_camera->initialize())
            throw std::runtime_error(std::string(preset) + ": no camera");
        m_sensor = m_camera->getSensor(0);
        if (!complete(m_sensor->setSubframe(m_window)))
            throw std::runtime_error(std::string(preset) + ": subframe refused");
    }
    ~Rig()
    {
        deleteGateway(m_gateway);
        m_server->stop();
    }

    // One pulse: from the call to the camera's reception, and to the answer.
    void pulse(Samples& samples)
    {
        const SteadyTime::time_point called = SteadyTime::now();
        kv::IPromisePtr promise = m_camera->pulseGuide(kv::North, 1, false);
        const bool ok = complete(promise);
        const SteadyTime::time_point answered = SteadyTime::now();
        const auto arrivals = m_sim->journal().entries(kv::PulseGuide);
        if (!ok || arrivals.empty())
            throw std::runtime_error("a guide pulse failed");
        samples.toCamera.push_back(millis(arrivals.back().time - called));
        samples.answered.push_back(millis(answered - called));
    }

    // Pulses (and status reads) from a second thread while images download,
    // until there are enough samples.
    Samples duringDownloads(double& seconds)
    {
        Samples samples;
        seconds = 0.0;
        while (samples.toCamera.size() < c_samples) {
            expose();
            std::atomic<bool> done{false};
            const SteadyTime::time_point start = SteadyTime::now();
            auto download = std::async(std::launch::async, [&] {
                const bool ok = complete(m_sensor->startDownload());
                done = true;
                return ok;
            });
            // The link is the image's once its packets flow.
            const uint64_t sent = m_server->imageDatagramsSent();
            while (m_server->imageDatagramsSent() < sent + 64 && !done)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            while (!done && samples.toCamera.size() < c_samples) {
                pulse(samples);
                const SteadyTime::time_point asked = SteadyTime::now();
                complete(m_camera->queryStatus());
                if (!done)
                    samples.status.push_back(millis(SteadyTime::now() - asked));
                std::this_thread::sleep_for(c_pulseSpacing);
            }
            // A pulse that raced the download's end is no sample of it.
            const bool raced = done;
            if (!download.get())
                throw std::runtime_error("a download failed");
            seconds = millis(SteadyTime::now() - start) / 1000.0;
            if (!samples.toCamera.empty() && raced) {
                samples.toCamera.pop_back();
                samples.answered.pop_back();
            }
        }
        return samples;
    }

    Samples idle()
    {
        Samples samples;
        while (samples.toCamera.size() < c_samples) {
            pulse(samples);
            const SteadyTime::time_point asked = SteadyTime::now();
            complete(m_camera->queryStatus());
            samples.status.push_back(millis(SteadyTime::now() - asked));
            std::this_thread::sleep_for(c_pulseSpacing);
        }
        return samples;
    }

private:
    static bool complete(kv::IPromisePtr promise)
    {
        if (promise == nullptr)
            return false;
        const bool ok = promise->wait() == kv::IPromise::Complete;
        promise->release();
        return ok;
    }

    void expose()
    {
        kv::TExposureOptions options;
        options.duration = 0.001f;
        if (!complete(m_sensor->startExposure(options)))
            throw std::runtime_error("an exposure failed");
        for (;;) {
            if (complete(m_camera->queryStatus()) &&
                m_camera->getStatus().mainSensorState == kv::ISensor::ReadyToDownload)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    kv::TSubframe m_window;
    kvsim::VirtualCameraPtr m_sim;
    std::unique_ptr<kvsim::SimServer> m_server;
    kv::IGateway* m_gateway = nullptr;
    kv::ICamera* m_camera = nullptr;
    kv::ISensor* m_sensor = nullptr;
};

void run(const char* title, const char* preset, const kv::TSubframe& window)
{
    Rig rig(preset, window);
    const Samples idle = rig.idle();
    double seconds = 0.0;
    const Samples busy = rig.duringDownloads(seconds);
    const double frameMB = 2.0 * window.width * window.height / 1e6;
    std::printf("%s: %s window %dx%d (%.1f MB, %.2f s per download at %.0f MB/s)\n", title, preset, window.width,
                window.height, frameMB, seconds, c_linkRate / 1e6);
    const double idleMedian = percentile(idle.toCamera, 0.5);
    report("pulse to camera, link idle", idle.toCamera, 0.0);
    report("pulse to camera, during download", busy.toCamera, idleMedian);
    report("pulse answered, link idle", idle.answered, 0.0);
    report("pulse answered, during download", busy.answered, percentile(idle.answered, 0.5));
    report("status read, link idle", idle.status, 0.0);
    report("status read, during download", busy.status, 0.0);
}

} // namespace

int main()
{
    logtest::TempHome home;
    try {
        run("message mode", "Brisa", subframe(0, 0, 2750, 2200));
        run("stream mode", "BrisaBC455", subframe(0, 0, 9576, 2000));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
