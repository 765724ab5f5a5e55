/*
 * Checks which image post-processing steps getPostProcessing builds for each sensor model, given
 * the camera's frame, the user's requested frame, the readout mode and whether metadata keys are
 * on. A table of cases lists the expected step labels. Each case runs once without and once with
 * metadata keys, and namesOf turns the returned chain into labels for comparison. Every step must
 * also point back at the same AlgorithmFrames object that was passed in.
 */
#include "unit/image/AlgorithmFrames.h"
#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageAlgorithm4040Descrambler.h"
#include "image/ImageAlgorithm455.h"
#include "image/ImageAlgorithmGetMetadataKeys.h"
#include "image/ImageAlgorithmSoftwareBin.h"
#include "image/ImageAlgorithmSubframe.h"
#include "sensor/PostProcessing.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using namespace kv;
using kvtest::AlgorithmFrames;
using kvtest::frame;

namespace {

// Maps each step to a short label by trying dynamic_cast against the known step types in turn. An
// unknown type falls back to its implementation-defined typeid name, so an unexpected step still
// shows up in the failure message.
std::vector<std::string> namesOf(const IImageAlgorithmList& chain)
{
    std::vector<std::string> names;
    for (const auto& algorithm : chain) {
        if (dynamic_cast<ImageAlgorithmSubframe*>(algorithm.get()))
            names.push_back("Subframe");
        else if (dynamic_cast<ImageAlgorithmSoftwareBin*>(algorithm.get()))
            names.push_back("SoftwareBin");
        else if (dynamic_cast<ImageAlgorithm455*>(algorithm.get()))
            names.push_back("455");
        else if (dynamic_cast<ImageAlgorithm4040Descrambler*>(algorithm.get()))
            names.push_back("4040Descrambler");
        else if (dynamic_cast<ImageAlgorithm2020Descrambler*>(algorithm.get()))
            names.push_back("2020Descrambler");
        else if (dynamic_cast<ImageAlgorithmGetMetadataKeys*>(algorithm.get()))
            names.push_back("MetadataKeys");
        else
            names.push_back(typeid(*algorithm).name());
    }
    return names;
}

// One table row, where chain holds the expected labels in order and leaves out the MetadataKeys
// step that the loop appends itself.
struct ChainCase {
    const char* name;
    ISensor::Model model;
    TSubframe camera;
    TSubframe user;
    uint32_t readoutMode;
    std::vector<std::string> chain;
};

TEST(PostProcessing, ChainPerSensorModelAndSubframes)
{
    const TSubframe full = frame(0, 0, 100, 80);
    // As the rows read, P1300 expects SoftwareBin only when the user bins beyond the camera's
    // binning. IMX428 rows expect Subframe when the frames differ or in modes 6 and 8, but not in
    // mode 9. IMX455, IMX461 and GSENSE rows get their one sensor-specific step whatever the
    // frames, and the KAF8300 row gets none.
    const std::vector<ChainCase> cases = {
        {"P1300 binned further by the host", ISensor::P1300, full, frame(0, 0, 50, 40, 2, 2), 0, {"SoftwareBin"}},
        {"P1300 binned further in y only", ISensor::P1300, full, frame(0, 0, 100, 40, 1, 2), 0, {"SoftwareBin"}},
        {"P1300 binned by the camera", ISensor::P1300, frame(0, 0, 50, 40, 2, 2), frame(0, 0, 50, 40, 2, 2), 0, {}},
        {"P1300 subframe alone", ISensor::P1300, full, frame(10, 10, 20, 20), 0, {}},
        {"IMX428 same subframe", ISensor::IMX428, full, full, 0, {}},
        {"IMX428 smaller subframe", ISensor::IMX428, full, frame(10, 0, 90, 80), 0, {"Subframe"}},
        {"IMX428 binned subframe", ISensor::IMX428, full, frame(0, 0, 50, 40, 2, 2), 0, {"Subframe"}},
        {"IMX428 same subframe, 8-bit mode 6", ISensor::IMX428, full, full, 6, {"Subframe"}},
        {"IMX428 same subframe, 8-bit mode 8", ISensor::IMX428, full, full, 8, {"Subframe"}},
        {"IMX428 same subframe, mode 9", ISensor::IMX428, full, full, 9, {}},
        {"IMX428_7 smaller subframe", ISensor::IMX428_7, full, frame(0, 1, 100, 79), 0, {"Subframe"}},
        {"IMX428_7 8-bit", ISensor::IMX428_7, full, full, 7, {"Subframe"}},
        {"IMX455 whole readout", ISensor::IMX455, full, full, 0, {"455"}},
        {"IMX455 binned subframe", ISensor::IMX455, full, frame(0, 0, 50, 40, 2, 2), 0, {"455"}},
        {"IMX461", ISensor::IMX461, full, frame(4, 4, 10, 10), 7, {"455"}},
        {"GSENSE4040 whole readout", ISensor::GSENSE4040, full, full, 0, {"4040Descrambler"}},
        {"GSENSE4040 binned subframe", ISensor::GSENSE4040, full, frame(0, 0, 50, 40, 2, 2), 2, {"4040Descrambler"}},
        {"GSENSE4040BSI smaller subframe", ISensor::GSENSE4040BSI, full, frame(4, 0, 10, 10), 0,
         {"4040Descrambler"}},
        {"GSENSE2020 whole readout", ISensor::GSENSE2020, full, full, 0, {"2020Descrambler"}},
        {"GSENSE2020 binned subframe", ISensor::GSENSE2020, full, frame(0, 0, 50, 40, 2, 2), 0, {"2020Descrambler"}},
        {"other model", ISensor::KAF8300, full, frame(0, 0, 50, 40, 2, 2), 7, {}},
    };
    for (const auto& c : cases) {
        // Each row is reused with metadata keys on, where the expected chain is the row's chain
        // plus MetadataKeys at the end.
        for (const bool keys : {false, true}) {
            // Labels any failure with the row name and key setting, since the loops otherwise give
            // no hint which case failed.
            SCOPED_TRACE(std::string(c.name) + (keys ? ", camera with metadata keys" : ""));
            AlgorithmFrames frames;
            frames.camera = c.camera;
            frames.user = c.user;
            frames.readoutMode = c.readoutMode;
            frames.metadataKeys = keys;
            std::vector<std::string> expected = c.chain;
            if (keys)
                expected.push_back("MetadataKeys");
            const IImageAlgorithmList chain = getPostProcessing(c.model, frames);
            EXPECT_EQ(namesOf(chain), expected);
            // Compares addresses, so each step must hold a reference to this frames object rather
            // than a copy of it.
            for (const auto& algorithm : chain)
                EXPECT_EQ(&algorithm->getSensor(), &frames);
        }
    }
}

} // namespace
