// Sensor requests through the library against the virtual camera in the same
// process (no sockets): what the library and firmware model cost per exchange,
// and the subframe adjustments alone.
#include "camera/Camera.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "inprocess/InProcessCamera.h"
#include "sensor/Sensor.h"
#include "sensor/SensorIMX428SubframeAdjustment.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "protocol/frame/NetEndpoint.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Builds a virtual camera from the named preset on a manual clock, wired in process. It aborts if
// initialize fails, because every benchmark below needs a working sensor. sensor is null if sensor
// 0 is not a kv::Sensor.
struct Rig {
    explicit Rig(const char* preset)
        : wired(kvsim::VirtualCamera::fromPreset(preset, std::make_shared<kvsim::ManualClock>()))
    {
        if (!wired.camera->initialize())
            std::abort();
        sensor = dynamic_cast<kv::Sensor*>(wired.camera->getSensor(0));
    }
    kvsim::InProcessCamera wired;
    kv::Sensor* sensor = nullptr;
};

// Waits for the request to finish, then releases its promise, so each iteration gives back the
// promise it created.
void settle(kv::IPromise* promise)
{
    promise->wait();
    promise->release();
}

// The same fixed window for every iteration: odd offsets and sizes with 4x4 binning.
kv::TSubframe window()
{
    kv::TSubframe s;
    s.top = 13;
    s.left = 29;
    s.width = 501;
    s.height = 333;
    s.binX = s.binY = 4;
    return s;
}

void BM_SetSubframeRoundTrip(benchmark::State& state)
{
    Rig rig("MTC"); // IMX428: the adjustment with the most work
    const kv::TSubframe s = window();
    for (auto _ : state)
        settle(rig.sensor->setSubframe(s));
    // One exchange per iteration, so items/s is exchanges per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetSubframeRoundTrip);

void BM_SetSettingRoundTrip(benchmark::State& state)
{
    Rig rig("Brisa");
    for (auto _ : state)
        settle(rig.sensor->setSetting(kv::ISensor::FanSpeed, 50));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetSettingRoundTrip);

void BM_Imx428Adjust(benchmark::State& state)
{
    Rig rig("MTC");
    kv::SensorIMX428SubframeAdjustment adjustment(*rig.sensor);
    const kv::TSubframe s = window();
    // DoNotOptimize keeps the adjusted subframe alive, so the compiler cannot drop the call whose
    // cost is being measured.
    for (auto _ : state)
        benchmark::DoNotOptimize(adjustment.adjust(s));
}
BENCHMARK(BM_Imx428Adjust);

void BM_GetAdjustment(benchmark::State& state)
{
    Rig rig("BrisaCMOS");
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::ISensorSubframeAdjustment::getAdjustment(*rig.sensor));
}
BENCHMARK(BM_GetAdjustment);

} // namespace

BENCHMARK_MAIN();
