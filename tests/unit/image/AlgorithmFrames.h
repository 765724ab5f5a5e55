/*
 * Stands in for the image-algorithm context, so algorithms can run on frames built in tests. Each
 * getter returns a field the test sets directly, and getSetting answers only UseOverscan, with 0
 * for any other setting. querySetting counts its calls in settingQueries and returns null, so a
 * test can see whether an algorithm asked. The metadata-key queries return null or an empty
 * string, and hasMetadataKeys returns the field.
 */
#pragma once

// The sensor values an image algorithm reads, held as plain values so the
// algorithms can be run on frames made up in a test.

#include "image/IImageAlgorithmContext.h"

#include <string>

namespace kvtest {

struct AlgorithmFrames : kv::IImageAlgorithmContext {
    kv::TSubframe user;
    kv::TSubframe camera;
    kv::ISensor::SoftwareBinningMode mode = kv::ISensor::SumAndClip;
    uint32_t readoutMode = 0;
    uint32_t pixelsX = 0;
    int overscan = 0;
    bool metadataKeys = false;
    int settingQueries = 0;

    kv::TSubframe getUserSubframe() override { return user; }
    kv::TSubframe getCameraSubframe() override { return camera; }
    kv::ISensor::SoftwareBinningMode getSoftwareBinningMode() override { return mode; }
    kv::TExposureOptions getLastExposureOptions() override
    {
        // Only readoutMode is filled; every other exposure option keeps its default.
        kv::TExposureOptions options;
        options.readoutMode = readoutMode;
        return options;
    }
    kv::ISensor::Info getInfo() override
    {
        // Only pixelsX is filled; the rest of the sensor info keeps its defaults.
        kv::ISensor::Info info;
        info.pixelsX = pixelsX;
        return info;
    }
    int getSetting(kv::ISensor::Setting setting) override
    {
        return setting == kv::ISensor::UseOverscan ? overscan : 0;
    }
    kv::IPromisePtr querySetting(kv::ISensor::Setting) override
    {
        ++settingQueries;
        return nullptr;
    }
    bool hasMetadataKeys() override { return metadataKeys; }
    kv::IPromisePtr queryMetadataKeys() override { return nullptr; }
    std::string getMetadataKeys() override { return {}; }
};

// Binning defaults to 1×1, so a plain call gives an unbinned subframe.
inline kv::TSubframe frame(int left, int top, int width, int height, int binX = 1, int binY = 1)
{
    kv::TSubframe f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.binX = binX;
    f.binY = binY;
    return f;
}

} // namespace kvtest
