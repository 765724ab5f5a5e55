// The post-processing algorithms on full 9632 x 6388 readouts. Each reports the
// input rate and its ratio to a memcpy of the same bytes timed in the same run,
// so the ratio holds on whatever machine runs it.

#include "image/IImageAlgorithmContext.h"
#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageAlgorithm4040Descrambler.h"
#include "image/ImageAlgorithm455.h"
#include "image/ImageAlgorithmSoftwareBin.h"
#include "image/ImageAlgorithmSubframe.h"
#include "image/ImageMetadata.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int c_width = 9632;
constexpr int c_height = 6388;
constexpr size_t c_pixels = size_t(c_width) * c_height;

struct Frames : IImageAlgorithmContext {
    TSubframe user;
    TSubframe camera;
    ISensor::SoftwareBinningMode mode = ISensor::SumAndClip;
    uint32_t readoutMode = 0;
    uint32_t pixelsX = 0;
    int overscan = 0;
    TSubframe getUserSubframe() override { return user; }
    TSubframe getCameraSubframe() override { return camera; }
    ISensor::SoftwareBinningMode getSoftwareBinningMode() override { return mode; }
    TExposureOptions getLastExposureOptions() override
    {
        TExposureOptions options;
        options.readoutMode = readoutMode;
        return options;
    }
    ISensor::Info getInfo() override
    {
        ISensor::Info info;
        info.pixelsX = pixelsX;
        return info;
    }
    int getSetting(ISensor::Setting setting) override { return setting == ISensor::UseOverscan ? overscan : 0; }
    IPromisePtr querySetting(ISensor::Setting) override { return nullptr; }
    bool hasMetadataKeys() override { return false; }
    IPromisePtr queryMetadataKeys() override { return nullptr; }
    std::string getMetadataKeys() override { return {}; }
};

TSubframe frame(int left, int top, int width, int height, int bin)
{
    TSubframe f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.binX = bin;
    f.binY = bin;
    return f;
}

const std::vector<uint16_t>& fullFrame()
{
    static const std::vector<uint16_t> pixels = [] {
        std::vector<uint16_t> p(c_pixels);
        uint32_t x = 12345;
        for (auto& v : p) {
            x = x * 1664525u + 1013904223u;
            v = uint16_t(x >> 16);
        }
        return p;
    }();
    return pixels;
}

// Seconds for the fastest of a few copies of `bytes` between touched buffers.
double memcpySeconds(size_t bytes)
{
    static std::vector<char> from, to;
    from.assign(bytes, 1);
    to.assign(bytes, 0);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void report(benchmark::State& state, size_t bytes, double seconds, double memcpy)
{
    const double perIteration = seconds / double(state.iterations());
    state.counters["GB/s"] = double(bytes) / perIteration / 1e9;
    state.counters["memcpy_GB/s"] = double(bytes) / memcpy / 1e9;
    state.counters["vs_memcpy"] = memcpy / perIteration;
}

// Runs `prepare` (untimed) and then `run` on what it made (timed) once per
// iteration, and reports GB/s of `bytes` beside a memcpy of the same bytes.
template <typename Prepare, typename Run>
void measure(benchmark::State& state, size_t bytes, Prepare prepare, Run run)
{
    const double copy = memcpySeconds(bytes);
    double seconds = 0;
    for (auto _ : state) {
        auto input = prepare();
        const auto start = Clock::now();
        run(input);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, bytes, seconds, copy);
}

// The same with nothing to prepare.
template <typename Run>
void measure(benchmark::State& state, size_t bytes, Run run)
{
    measure(state, bytes, [] { return 0; }, [&](int) { run(); });
}

// In place: every iteration gets a fresh readout (not timed) and a new algorithm,
// as every download does.
void BM_Algorithm455(benchmark::State& state)
{
    const int n = int(state.range(0));
    Frames frames;
    frames.camera = frame(32, 24, c_width, c_height, 1);
    frames.user = frame(0, 0, (c_width - 32) / n, (c_height - 24) / n, n);
    const size_t bytes = c_pixels * sizeof(uint16_t);
    auto record = std::make_shared<TImageMetadataV2>();
    kv::TLayerMetadata layer;
    layer.width = c_width;
    layer.height = c_height;
    record->setLayers({TImageMetadataV2::TLayerMetadata(layer)});
    measure(
        state, bytes,
        [&] {
            auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(fullFrame().data(), c_pixels));
            image->setImageMetadata(std::make_shared<TImageMetadataV2>(*record));
            return std::make_pair(image, std::make_shared<ImageAlgorithm455>(frames));
        },
        [&](auto& input) {
            input.second->process(input.first);
            benchmark::DoNotOptimize(input.first->getBuffer()->data);
        });
}
BENCHMARK(BM_Algorithm455)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new image per call, as the algorithm returns one.
void BM_SoftwareBin2x2(benchmark::State& state)
{
    Frames frames;
    frames.camera = frame(0, 0, c_width, c_height, 1);
    frames.user = frame(0, 0, c_width / 2, c_height / 2, 2);
    frames.mode = ISensor::SoftwareBinningMode(state.range(0));
    const size_t bytes = c_pixels * sizeof(uint16_t);
    auto image = std::make_shared<Image>();
    image->setBuffer(ImageBuffer::newBuffer(fullFrame().data(), c_pixels));
    ImageAlgorithmSoftwareBin algorithm(frames);
    measure(state, bytes, [&] {
        ImagePtr result = algorithm.process(image);
        benchmark::DoNotOptimize(result->getBuffer()->data);
    });
}
BENCHMARK(BM_SoftwareBin2x2)->Arg(ISensor::SumAndClip)->Arg(ISensor::Average)->UseManualTime()->Unit(benchmark::kMillisecond);

// The subframe algorithm's binned path, 2 x 2 over the whole readout.
void BM_Subframe2x2(benchmark::State& state)
{
    Frames frames;
    frames.camera = frame(0, 0, c_width, c_height, 1);
    frames.user = frame(0, 0, c_width / 2, c_height / 2, 2);
    const size_t bytes = c_pixels * sizeof(uint16_t);
    auto image = std::make_shared<Image>();
    image->setBuffer(ImageBuffer::newBuffer(fullFrame().data(), c_pixels));
    ImageAlgorithmSubframe algorithm(frames);
    measure(state, bytes, [&] {
        ImagePtr result = algorithm.process(image);
        benchmark::DoNotOptimize(result->getBuffer()->data);
    });
}
BENCHMARK(BM_Subframe2x2)->UseManualTime()->Unit(benchmark::kMillisecond);

// An 8-bit readout: the packed buffer in, one 16-bit pixel per byte out.
void BM_Upscale8Bit(benchmark::State& state)
{
    Frames frames;
    frames.camera = frame(0, 0, c_width, c_height, 1);
    frames.user = frames.camera;
    frames.readoutMode = 7;
    const size_t bytes = c_pixels * sizeof(uint16_t);
    auto image = std::make_shared<Image>();
    image->setBuffer(ImageBuffer::newBuffer(fullFrame().data(), c_pixels));
    ImageAlgorithmSubframe algorithm(frames);
    measure(state, bytes, [&] {
        ImagePtr result = algorithm.upscaleBitDepth(image);
        benchmark::DoNotOptimize(result->getBuffer()->data);
    });
}
BENCHMARK(BM_Upscale8Bit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor under every algorithm that returns a new image: a fresh zeroed frame,
// whose pages the kernel maps and clears on first touch.
void BM_FreshFrame(benchmark::State& state)
{
    const size_t bytes = c_pixels * sizeof(uint16_t);
    measure(state, bytes, [&] {
        ImageBufferPtr buffer = ImageBuffer::newBuffer(c_pixels);
        benchmark::DoNotOptimize(buffer->data);
        buffer.reset();
    });
}
BENCHMARK(BM_FreshFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// A two-layer GSENSE frame in delivery order (the values do not matter to the
// reordering), descrambled whole; every iteration starts from a fresh frame.
ImageExtPtr gsenseFrame(const std::vector<uint16_t>& delivered, uint32_t width, uint32_t rows)
{
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(delivered.data(), delivered.size()));
    auto record = std::make_shared<TImageMetadataV2>();
    kv::TLayerMetadata layer;
    layer.width = width;
    layer.height = rows;
    layer.binX = 1;
    layer.binY = 1;
    record->setLayers({TImageMetadataV2::TLayerMetadata(layer), TImageMetadataV2::TLayerMetadata(layer)});
    image->setImageMetadata(record);
    return image;
}

std::vector<uint16_t> gsenseDelivered(size_t count)
{
    std::vector<uint16_t> p(count);
    uint32_t x = 777;
    for (auto& v : p) {
        x = x * 1664525u + 1013904223u;
        v = uint16_t(x >> 16);
    }
    return p;
}

void BM_Descrambler4040(benchmark::State& state)
{
    const bool overscan = state.range(0) != 0;
    const uint32_t w = 4096;
    const uint32_t rows = 4096;
    Frames frames;
    frames.pixelsX = w;
    frames.overscan = overscan ? 1 : 0;
    frames.camera = frame(0, 0, int(w), int(rows), 1);
    frames.user = frames.camera;
    const std::vector<uint16_t> delivered = gsenseDelivered(size_t(2) * rows * (w + (overscan ? 32 : 0)));
    const size_t bytes = delivered.size() * sizeof(uint16_t);
    measure(
        state, bytes,
        [&] {
            return std::make_pair(gsenseFrame(delivered, w, rows), std::make_shared<ImageAlgorithm4040Descrambler>(frames));
        },
        [&](auto& input) {
            input.second->process(input.first);
            benchmark::DoNotOptimize(input.first->getBuffer()->data);
        });
}
BENCHMARK(BM_Descrambler4040)->Arg(0)->Arg(1)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Descrambler2020(benchmark::State& state)
{
    const uint32_t w = 2048;
    const uint32_t rows = 2048;
    Frames frames;
    frames.pixelsX = w;
    frames.camera = frame(0, 0, int(w), int(rows), 1);
    frames.user = frames.camera;
    const std::vector<uint16_t> delivered = gsenseDelivered(size_t(2) * rows * w);
    const size_t bytes = delivered.size() * sizeof(uint16_t);
    ImageAlgorithm2020Descrambler algorithm(frames);
    algorithm.setScratchBuffer(ImageBuffer::newBuffer(delivered.size()));
    measure(
        state, bytes,
        [&] {
            return gsenseFrame(delivered, w, rows);
        },
        [&](auto& image) {
            algorithm.process(image);
            benchmark::DoNotOptimize(image->getBuffer()->data);
        });
}
BENCHMARK(BM_Descrambler2020)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
