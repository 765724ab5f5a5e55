// Fixed-layout bodies: bytes out, bytes in and the log line, as every exchange does them.

#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"

#include <benchmark/benchmark.h>

using namespace kv;

namespace {

template <typename Body>
void BodyWrite(benchmark::State& state)
{
    Body body;
    for (auto _ : state)
        benchmark::DoNotOptimize(body.getBuffer());
    state.SetItemsProcessed(state.iterations());
}

template <typename Body>
void BodyRead(benchmark::State& state)
{
    Body body;
    const IOBufferPtr bytes = Body().getBuffer();
    for (auto _ : state) {
        body.setBuffer(bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename Body>
void BodyLogLine(benchmark::State& state)
{
    Body body;
    for (auto _ : state)
        benchmark::DoNotOptimize(body.getMessageDataString());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BodyWrite, V1::SetCoolerRequestBody);
BENCHMARK_TEMPLATE(BodyWrite, V1::SetSubframeRequestBody);
BENCHMARK_TEMPLATE(BodyWrite, V1::GetSensorInfoResponseBody);
BENCHMARK_TEMPLATE(BodyRead, V1::SetCoolerRequestBody);
BENCHMARK_TEMPLATE(BodyRead, V1::SetSubframeRequestBody);
BENCHMARK_TEMPLATE(BodyRead, V1::GetSensorInfoResponseBody);
BENCHMARK_TEMPLATE(BodyLogLine, V1::GetSensorInfoResponseBody);

} // namespace
