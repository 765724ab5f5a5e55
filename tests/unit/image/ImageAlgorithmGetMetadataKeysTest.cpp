/*
 * Tests that ImageAlgorithmGetMetadataKeys asks the sensor for metadata keys only when the sensor
 * reports the capability and an image is given, and attaches the parsed keys to that same
 * ImageExt. KeysSensor ends the exchange at once with a chosen status and counts queries, so each
 * case checks both how often the camera was asked and whether the image gained keys.
 */
#include "unit/image/AlgorithmFrames.h"
#include "image/ImageAlgorithmGetMetadataKeys.h"
#include "transport/Promise.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace kv;

namespace {

// A sensor whose metadata exchange ends at once with a chosen outcome; the
// exchange itself runs end to end in the download tests.
struct KeysSensor : kvtest::AlgorithmFrames {
    IPromise::Status outcome = IPromise::Complete;
    std::string text;
    int queries = 0;

    IPromisePtr queryMetadataKeys() override
    {
        ++queries;
        // Complete reports Success and any other status reports FeatureNotSupported, as an already
        // finished promise.
        return Promise::Completed(outcome, outcome == IPromise::Complete ? Success : FeatureNotSupported, "");
    }
    std::string getMetadataKeys() override { return text; }
};

// Encoded key list handed to the parser; the test expects three keys from it and no entry named
// Tail.
const std::string c_keys = std::string("Gain\001I12\002Temp\001F-10.5\002Name\001Sx\002Tail\001I3");

TEST(ImageAlgorithmGetMetadataKeys, AttachesTheKeysTheCameraSent)
{
    KeysSensor sensor;
    sensor.metadataKeys = true;
    sensor.text = c_keys;
    ImageAlgorithmGetMetadataKeys algorithm(sensor);
    auto image = std::make_shared<ImageExt>();
    const ImageExtPtr result = algorithm.process(image);
    EXPECT_EQ(result, image);
    EXPECT_EQ(sensor.queries, 1);
    ASSERT_EQ(result->getMetadataKeyCount(), 3u);
    EXPECT_STREQ(result->getMetadataKey(size_t(0))->key(), "Gain");
    EXPECT_EQ(result->getMetadataKey("Gain")->asInt(), 12);
    EXPECT_FLOAT_EQ(result->getMetadataKey("Temp")->asFloat(), -10.5f);
    EXPECT_STREQ(result->getMetadataKey("Name")->asString(), "x");
    EXPECT_EQ(result->getMetadataKey("Tail"), nullptr);
}

TEST(ImageAlgorithmGetMetadataKeys, LeavesTheImageAloneWithoutKeys)
{
    struct Case {
        const char* name;
        bool capability;
        IPromise::Status outcome;
        bool nullImage;
        int queries;
    };
    const Case cases[] = {
        {"camera without metadata keys", false, IPromise::Complete, false, 0},
        {"exchange failed", true, IPromise::Error, false, 1},
        {"no image", true, IPromise::Complete, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeysSensor sensor;
        sensor.metadataKeys = c.capability;
        sensor.outcome = c.outcome;
        sensor.text = c_keys;
        ImageAlgorithmGetMetadataKeys algorithm(sensor);
        // A null image is handed straight back, and no query is sent.
        const ImageExtPtr image = c.nullImage ? nullptr : std::make_shared<ImageExt>();
        const ImageExtPtr result = algorithm.process(image);
        EXPECT_EQ(result, image);
        EXPECT_EQ(sensor.queries, c.queries);
        if (result) {
            EXPECT_FALSE(result->hasMetadataKeys());
        }
    }
}

TEST(ImageAlgorithmGetMetadataKeys, RefusesPlainImages)
{
    KeysSensor sensor;
    ImageAlgorithmGetMetadataKeys algorithm(sensor);
    try {
        // The plain Image overload is refused with runtime_error.
        algorithm.process(std::make_shared<Image>());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ImageAlgorithmGetMetadataKeys::process() not implemented for ImagePtr");
    }
}

} // namespace
