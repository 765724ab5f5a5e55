/*
 * Checks the image sources and the settings that drive image transfer. The test-pattern and
 * synthetic-sky renderers get RenderRequests built by one helper. Their output is judged against
 * the pattern's public pixel functions or against simple statistics of the rendered region. The
 * configuration tests parse one camera from YAML text and from command-line flags and require
 * equal fields. They also expect out-of-range values to be refused, and change fault settings on a
 * built camera through run-time commands.
 */
#include "daemon/CommandLine.h"
#include "firmware/ConfigFile.h"
#include "firmware/SyntheticSky.h"
#include "firmware/TestPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace kvsim;

namespace {

// Builds a request for a window whose top-left is always sensor column 100, row 50, with the same
// bin on both axes. Only a pointer to the sensor is stored, so the SensorConfig must outlive the
// request.
RenderRequest region(const SensorConfig& sensor, uint32_t number, float seconds, bool light, uint32_t width,
                     uint32_t height, uint32_t bin = 1)
{
    RenderRequest r;
    r.sensor = &sensor;
    r.exposure.number = number;
    r.exposure.request.duration = seconds;
    r.exposure.request.lightFrame = light;
    r.x = 100;
    r.y = 50;
    r.width = width;
    r.height = height;
    r.binX = r.binY = bin;
    return r;
}

TEST(TestPatternSource, RendersWhatThePublicFunctionsSay)
{
    SensorConfig sensor;
    TestPattern pattern;
    for (uint32_t bin : {1u, 3u}) {
        RenderRequest r = region(sensor, 4, 1.0f, true, 9, 7, bin);
        // A stride of 11 with a width of 9 leaves columns 9 and 10 of each output row untouched.
        // The 0xABCD fill surviving there proves the renderer writes no further than the window
        // width.
        r.stride = 11;
        std::vector<uint16_t> out(11 * 7, 0xABCD);
        pattern.render(r, out.data());
        // Output column x comes from sensor column 100 + x * bin and row y from 50 + y * bin; with
        // bin 3, output (2, 1) starts at sensor column 106, row 53.
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 11; ++x)
                ASSERT_EQ(out[y * 11 + x],
                          x < 9 ? TestPattern::binnedPixel(100 + x * bin, 50 + y * bin, bin, bin, 4) : 0xABCD);
    }
    // With a 1 x 1 bin the binned value must equal the plain pixel. The next two checks show that
    // the exposure number and the last argument each change the value.
    EXPECT_EQ(TestPattern::binnedPixel(5, 6, 1, 1, 2), TestPattern::pixel(5, 6, 2));
    EXPECT_NE(TestPattern::pixel(5, 6, 2), TestPattern::pixel(5, 6, 3));
    EXPECT_NE(TestPattern::pixel(5, 6, 2, 0), TestPattern::pixel(5, 6, 2, 1));
}

struct Stats {
    uint16_t max;
    double median;
};

// Takes its argument by value because nth_element reorders it. The median is the element at index
// size / 2, so for the 65536 pixels of a 256 x 256 region it is the 32769th smallest. The vector
// must not be empty.
Stats statsOf(std::vector<uint16_t> pixels)
{
    Stats s{*std::max_element(pixels.begin(), pixels.end()), 0.0};
    std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end());
    s.median = pixels[pixels.size() / 2];
    return s;
}

TEST(SyntheticSkySource, StarsOnSkyScaleWithTimeAndDarksHaveNone)
{
    SensorConfig sensor;
    // A 512 x 512 sensor, so the 256 x 256 window starting at column 100, row 50 lies inside it.
    sensor.pixelsX = sensor.pixelsY = 512;
    SkyConfig config;
    config.starsPerMegapixel = 2000;
    SyntheticSky sky(config);
    const auto render = [&](uint32_t number, float seconds, bool light) {
        std::vector<uint16_t> out(256 * 256);
        sky.render(region(sensor, number, seconds, light, 256, 256), out.data());
        return out;
    };
    const auto light1 = render(1, 1.0f, true);
    EXPECT_EQ(light1, render(1, 1.0f, true)); // the same exposure, the same pixels
    EXPECT_NE(light1, render(2, 1.0f, true)); // another exposure, other noise

    // Each statistic uses a new exposure number, so the three frames carry independent noise.
    const Stats l1 = statsOf(light1), l4 = statsOf(render(3, 4.0f, true)), dark = statsOf(render(4, 4.0f, false));
    // Background: bias plus sky; four times the exposure, four times the sky.
    EXPECT_NEAR(l1.median, 500 + 4, 3);
    EXPECT_NEAR(l4.median, 500 + 16, 3);
    EXPECT_GT(l1.max, l1.median + 1000); // stars
    // Star peaks above the background must grow more than twofold when the exposure is four times
    // longer.
    EXPECT_GT(l4.max - l4.median, 2 * (l1.max - l1.median));
    // A dark frame: bias, dark current and read noise only.
    EXPECT_NEAR(dark.median, 500, 2);
    EXPECT_LT(dark.max, dark.median + 40);
}

TEST(ImageConfiguration, FileKeysAndFlagsGiveTheSameCamera)
{
    // The YAML text and the flag list below describe the same camera; the loop checks every field
    // that both of them set.
    const char* yaml = "preset: BrisaBC455\n"
                       "image: sky\n"
                       "images: { packetPixels: 1000, packetIdBytes: 2, linkRate: 1.25e8,\n"
                       "          sky: { seed: 9, fwhm: 2.5 } }\n"
                       "faults: { dropImageDatagrams: 0.25, imageDropMode: first, duplicateImageDatagrams: 0.1,\n"
                       "          reorderImageDatagrams: 0.2, foreignImageDatagrams: 0.3,\n"
                       "          truncatedImageDatagrams: 0.4, imageSilenceAfter: 50 }\n";
    const CameraConfig file = ConfigFile::parse(yaml);
    // The --link-rate flag takes 125 where the file gives 1.25e8, so the flag value is scaled by
    // one million.
    const CameraConfig flags =
        CommandLine::parse({"--model", "BrisaBC455", "--image", "sky", "--packet-pixels", "1000", "--link-rate",
                            "125", "--drop-images", "0.25", "--image-drop-mode", "first", "--duplicate-images", "0.1",
                            "--reorder-images", "0.2", "--foreign-images", "0.3", "--truncated-images", "0.4",
                            "--images-silent-after", "50"})
            .camera;
    for (const CameraConfig* c : {&file, &flags}) {
        EXPECT_EQ(c->images.source, "sky");
        EXPECT_EQ(c->images.packetPixels, 1000u);
        EXPECT_EQ(c->images.linkRate, 1.25e8);
        EXPECT_EQ(c->faults.dropImageDatagrams, 0.25);
        EXPECT_EQ(c->faults.imageDropMode, ImageDropMode::FirstSend);
        EXPECT_EQ(c->faults.duplicateImageDatagrams, 0.1);
        EXPECT_EQ(c->faults.reorderImageDatagrams, 0.2);
        EXPECT_EQ(c->faults.foreignImageDatagrams, 0.3);
        EXPECT_EQ(c->faults.truncatedImageDatagrams, 0.4);
        EXPECT_EQ(c->faults.imageSilenceAfter, 50u);
    }
    // Packet id width and the sky seed and FWHM are set only in the file, so they are checked on
    // the file alone.
    EXPECT_EQ(file.images.packetIdBytes, std::optional<uint8_t>(2));
    EXPECT_EQ(file.images.sky.seed, 9u);
    EXPECT_EQ(file.images.sky.fwhm, 2.5);
    EXPECT_TRUE(ConfigFile::parse("preset: Brisa\ncapabilities: { eSupportsMetadataKeys: true }\n")
                    .capabilities.at(kv::ICamera::eSupportsMetadataKeys));
}

TEST(ImageConfiguration, RefusedValues)
{
    // Each text breaks one rule: an unknown image source, a packet size of 0 or 5000, a 3-byte
    // packet id, an unknown drop mode, a probability above 1, or a CHAR metadata key. Each must
    // throw runtime_error, and the failing text is printed when one does not.
    for (const char* yaml : {"image: film\n", "images: { packetPixels: 0 }\n", "images: { packetPixels: 5000 }\n",
                             "images: { packetIdBytes: 3 }\n", "faults: { imageDropMode: sometimes }\n",
                             "faults: { duplicateImageDatagrams: 1.5 }\n",
                             "images: { metadataKeys: [{ key: A, type: CHAR, value: x }] }\n"})
        EXPECT_THROW(ConfigFile::parse(yaml), std::runtime_error) << yaml;
    // A bad value given as a flag is reported as UsageError instead.
    EXPECT_THROW(CommandLine::parse({"--image-drop-mode", "never"}), UsageError);
}

TEST(ImageConfiguration, RunTimeCommandsSetImageFaults)
{
    VirtualCamera camera(kvsim::ConfigFile::parse("preset: Brisa\n"));
    // The optional third word sets the drop mode; "never" is refused below.
    CommandLine::runCommand("drop-images 0.5 always", camera);
    CommandLine::runCommand("duplicate-images 0.1", camera);
    CommandLine::runCommand("images-silent-after 7", camera);
    const FaultSettings s = camera.faults().settings();
    EXPECT_EQ(s.dropImageDatagrams, 0.5);
    EXPECT_EQ(s.imageDropMode, ImageDropMode::Always);
    EXPECT_EQ(s.duplicateImageDatagrams, 0.1);
    EXPECT_EQ(s.imageSilenceAfter, 7u);
    EXPECT_THROW(CommandLine::runCommand("drop-images 0.5 never", camera), UsageError);
}

} // namespace
