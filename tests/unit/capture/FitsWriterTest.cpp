#include "capture/FitsWriter.h"

#include "unit/capture/FitsCheck.h"
#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using capturetest::TempFolder;
using kvcapture::FitsHeader;
using kvcapture::FitsKeyword;
using kvcapture::FitsWriter;
using kvcapture::ImagePlanes;

FitsHeader sampleHeader(size_t layers)
{
    FitsHeader h;
    h.instrument = "BrisaBC455";
    h.serial = "BC455M-000123-07";
    h.frame = "Dark";
    h.filter = "H-alpha";
    h.dateObs = "2026-03-04T05:06:07.125";
    h.dateAvg = "2026-03-04T05:06:22.12";
    h.ccdTemperature = -10.5;
    h.setTemperature = -10.0;
    h.binX = 2;
    h.binY = 3;
    h.pixelSizeX = 3.76;
    h.pixelSizeY = 4.5;
    h.originX = 10;
    h.originY = 20;
    h.readoutMode = "High Gain";
    for (size_t i = 0; i < layers; ++i)
        h.layers.push_back({30.0, 0.25 * static_cast<double>(i + 1), static_cast<long>(100 + i)});
    h.metadata = {
        FitsKeyword::string("SITE", "La Palma"),
        FitsKeyword::real("SensorTemperature", -10.25),
        FitsKeyword::number("KV GAIN", 3),
        FitsKeyword::flag("LightFrame", false),
        FitsKeyword::string("Observer notes of a rather long night", std::string(150, 'x') + " end"),
    };
    return h;
}

// Every value of 16 bits, the extremes included, in each layer.
std::vector<uint16_t> samplePixels(uint32_t width, uint32_t height, uint32_t layers)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height * layers);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    pixels[0] = 0;
    pixels[1] = 65535;
    pixels[2] = 32768;
    pixels[3] = 32767;
    return pixels;
}

// Unsigned pixels the standard way, the header's values, the layers, and a file fitsverify accepts.
TEST(FitsWriter, WritesAStandardFileWithEveryLayerAndKeyword)
{
    TempFolder folder;
    for (const uint32_t layers : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        const uint32_t width = 37, height = 11;
        const std::vector<uint16_t> pixels = samplePixels(width, height, layers);
        const ImagePlanes image{pixels.data(), width, height, layers};
        const std::string path = folder / ("image" + std::to_string(layers) + ".fits");
        ASSERT_TRUE(FitsWriter::write(path, image, sampleHeader(layers)));

        EXPECT_EQ(fitstest::fitsverifyProblems(path), "");
        const auto hdus = fitstest::readFits(path);
        ASSERT_EQ(hdus.size(), layers);
        for (uint32_t layer = 0; layer < layers; ++layer) {
            const fitstest::Hdu& hdu = hdus[layer];
            EXPECT_EQ(hdu.text("BITPIX"), "16");
            EXPECT_EQ(hdu.text("BZERO"), "32768");
            EXPECT_EQ(hdu.axes, (std::vector<long>{width, height}));
            EXPECT_TRUE(std::equal(hdu.pixels.begin(), hdu.pixels.end(), image.plane(layer)))
                << "the pixels of layer " << layer;
            struct Expected {
                const char* name;
                std::string value;
            } expected[] = {
                {"EXPTIME", "30."},         {"DATE-OBS", "2026-03-04T05:06:07.125"},
                {"DATE-AVG", "2026-03-04T05:06:22.12"}, {"INSTRUME", "BrisaBC455"},
                {"FRAME", "Dark"},          {"IMAGETYP", "Dark Frame"},
                {"FILTER", "H-alpha"},      {"CCD-TEMP", "-10.5"},
                {"SET-TEMP", "-10."},       {"XBINNING", "2"},
                {"YBINNING", "3"},          {"XPIXSZ", "7.52"},
                {"YPIXSZ", "13.5"},         {"PIXSIZE1", "3.76"},
                {"PIXSIZE2", "4.5"},        {"GAIN", std::to_string(100 + layer)},
                {"EGAIN", layer ? "0.5" : "0.25"}, {"READOUTM", "High Gain"},
                {"XORGSUBF", "10"},         {"YORGSUBF", "20"},
                {"ROWORDER", "TOP-DOWN"},   {"SITE", "La Palma"},
                {"SENSORTEMPERATURE", "-10.25"}, {"KV GAIN", "3"},
                {"LIGHTFRAME", "F"},
                {"OBSERVER NOTES OF A RATHER LONG NIGHT", std::string(150, 'x') + " end"},
            };
            for (const auto& e : expected)
                EXPECT_EQ(hdu.text(e.name), e.value) << e.name;
            EXPECT_TRUE(hdu.has("DATE"));
            if (layers > 1) {
                EXPECT_EQ(hdu.text("LAYER"), std::to_string(layer));
                EXPECT_EQ(hdu.text("NLAYERS"), "2");
                EXPECT_EQ(hdu.has("EXTNAME"), layer > 0);
            } else {
                EXPECT_FALSE(hdu.has("LAYER"));
            }
        }
    }
}

// Optional values stay out of the header when the camera has none of them.
TEST(FitsWriter, LeavesOutWhatTheCameraDoesNotHave)
{
    FitsHeader h = sampleHeader(1);
    h.filter.reset();
    h.setTemperature.reset();
    h.layers[0].gain.reset();
    h.layers[0].eGain.reset();
    h.dateAvg.clear();
    std::vector<std::string> names;
    for (const auto& k : h.keywords(0))
        names.push_back(k.name);
    for (const char* absent : {"FILTER", "SET-TEMP", "GAIN", "EGAIN", "DATE-AVG", "BAYERPAT"})
        EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
    h.bayerPattern = "GRBG";
    bool named = false;
    for (const auto& k : h.keywords(0))
        named = named || (k.name == "BAYERPAT" && k.text == "GRBG");
    EXPECT_TRUE(named);
}

TEST(FitsWriter, RefusesAnImageWithoutPixels)
{
    EXPECT_THROW(FitsWriter::encode(ImagePlanes{}, sampleHeader(1)), std::runtime_error);
}

} // namespace
