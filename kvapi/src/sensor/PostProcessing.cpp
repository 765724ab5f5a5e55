/*
 * Chooses the image algorithms a download runs after the raw data arrives, based on the sensor
 * model and the context's subframes and exposure options. Model-specific steps come first. The
 * metadata-key step, when the context reports metadata keys, is appended last. A model without a
 * case, or whose condition fails, gets only that optional step or an empty list.
 */
#include "sensor/PostProcessing.h"

#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageAlgorithm4040Descrambler.h"
#include "image/ImageAlgorithm455.h"
#include "image/ImageAlgorithmGetMetadataKeys.h"
#include "image/ImageAlgorithmSoftwareBin.h"
#include "image/ImageAlgorithmSubframe.h"
#include "sensor/Sensor.h"

#include <memory>

namespace kv {

namespace {

bool sameSubframe(const TSubframe& a, const TSubframe& b)
{
    // Compares all six fields; a difference in any one of them counts as a different subframe.
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height && a.binX == b.binX &&
           a.binY == b.binY;
}

} // namespace

IImageAlgorithmList getPostProcessing(ISensor::Model model, IImageAlgorithmContext& ctx)
{
    IImageAlgorithmList chain;
    const TSubframe user = ctx.getUserSubframe();
    const TSubframe camera = ctx.getCameraSubframe();
    switch (model) {
    case ISensor::GSENSE4040:
    case ISensor::GSENSE4040BSI:
        chain.push_back(std::make_shared<ImageAlgorithm4040Descrambler>(ctx));
        break;
    case ISensor::GSENSE2020:
        // The GSENSE2020 download runs the sensor's own descrambler, which holds
        // the scratch buffer; this one has none and refuses to run.
        chain.push_back(std::make_shared<ImageAlgorithm2020Descrambler>(ctx));
        break;
    case ISensor::P1300:
        // Software binning makes up what the hardware did not do. A user bin of 4 with a camera
        // bin of 2 adds the step; equal bins do not.
        if (camera.binX < user.binX || camera.binY < user.binY)
            chain.push_back(std::make_shared<ImageAlgorithmSoftwareBin>(ctx));
        break;
    case ISensor::IMX428:
    case ISensor::IMX428_7:
        // A subframe differing from the camera's, or an 8-bit readout mode in the last exposure
        // options, adds the subframe step.
        if (!sameSubframe(user, camera) ||
            ImageAlgorithmSubframe::is8BitReadoutMode(int(ctx.getLastExposureOptions().readoutMode)))
            chain.push_back(std::make_shared<ImageAlgorithmSubframe>(ctx));
        break;
    case ISensor::IMX455:
    case ISensor::IMX461:
        chain.push_back(std::make_shared<ImageAlgorithm455>(ctx));
        break;
    default:
        break;
    }
    if (ctx.hasMetadataKeys())
        chain.push_back(std::make_shared<ImageAlgorithmGetMetadataKeys>(ctx));
    return chain;
}

IImageAlgorithmList getPostProcessing(Sensor& sensor)
{
    // The sensor serves as its own algorithm context, so the chain reads this sensor's subframes
    // and last exposure options.
    return getPostProcessing(sensor.getInfo().model, sensor);
}

} // namespace kv
