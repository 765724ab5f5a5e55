#include "firmware/CameraFrame.h"

#include "firmware/GsenseScrambler.h"
#include "firmware/MarginValues.h"
#include "image/ImageMetadata.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace kvsim {

namespace {

// The IMX readout window [x, x + w) x [y, y + h), unbinned, with its margins.
void composeImx(const FrameContext& c, CameraFrame& f)
{
    const ImxGeometry& g = *c.imx;
    // The window in readout pixels; the camera does not bin.
    const SubframeRecord& s = c.exposure.subframe;
    const uint32_t x = s.x, y = s.y, w = s.width, h = s.height;
    if (w == 0 || h == 0 || x + w > g.maxPixelsX || y + h > g.maxPixelsY)
        throw std::invalid_argument("The subframe lies outside the IMX readout");
    f.width = w;
    f.height = h;
    f.pixels = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
    uint16_t* out = f.pixels->data();
    // The image area inside the window.
    const uint32_t left = std::max(x, g.imageLeft());
    const uint32_t right = std::min(x + w, g.imageLeft() + g.imageWidth());
    const uint32_t top = std::max(y, g.imageTop());
    const uint32_t bottom = std::min(y + h, g.imageTop() + g.imageHeight());
    for (uint32_t row = y; row < y + h; ++row) {
        uint16_t* line = out + size_t(row - y) * w;
        const bool imageRow = row >= top && row < bottom && left < right;
        for (uint32_t col = x; col < x + w; ++col) {
            if (imageRow && col == left) {
                col = right - 1;
                continue;
            }
            line[col - x] = g.marginValue(col, row).value_or(0);
        }
    }
    if (left < right && top < bottom && c.source) {
        RenderRequest r;
        r.sensor = c.sensor;
        r.exposure = c.exposure;
        r.x = left - g.imageLeft();
        r.y = top - g.imageTop();
        r.width = right - left;
        r.height = bottom - top;
        r.stride = w;
        c.source->render(r, out + size_t(top - y) * w + (left - x));
    }
}

// Whole rows of the subframe, scrambled into the channels' order, one or two layers.
unsigned composeGsense(const FrameContext& c, CameraFrame& f)
{
    const SensorConfig& sensor = *c.sensor;
    const SubframeRecord& s = c.exposure.subframe;
    const uint8_t mode = c.exposure.request.readoutMode;
    const unsigned layers = CameraFrame::layersOf(sensor, mode);
    const bool is4040 = sensor.name == "GSENSE4040";
    if (s.height == 0 || uint32_t(s.y) + s.height > sensor.pixelsY)
        throw std::invalid_argument("The subframe lies outside the GSENSE rows");
    GsenseGeometry g = is4040 ? GsenseGeometry::gsense4040(s.height, layers, c.overscan, mode)
                              : GsenseGeometry::gsense2020(s.height, layers);
    g.discarded = MarginValues::c_gsenseDiscarded;
    std::vector<uint16_t> image(size_t(layers) * g.rows * g.columns);
    for (unsigned l = 0; l < layers; ++l) {
        RenderRequest r;
        r.sensor = c.sensor;
        r.exposure = c.exposure;
        r.x = 0;
        r.y = s.y;
        r.width = g.columns;
        r.height = g.rows;
        // The one-layer low-gain mode shows the low-gain samples.
        r.layer = layers == 2 ? l : (mode == 2 ? 1 : 0);
        if (c.source)
            c.source->render(r, image.data() + size_t(l) * g.rows * g.columns);
    }
    const std::vector<uint16_t> plain = withOverscan(g, image, OverscanValues::Bias, MarginValues::c_gsenseOverscan);
    f.pixels = std::make_shared<std::vector<uint16_t>>(scrambleGsense(g, plain));
    f.width = static_cast<uint32_t>(g.scrambledRowLength() / layers);
    f.height = g.rows * layers;
    return layers;
}

// The subframe as the camera bins it; in the 8-bit modes two pixels per element.
void composePlain(const FrameContext& c, CameraFrame& f)
{
    const SensorConfig& sensor = *c.sensor;
    const SubframeRecord& s = c.exposure.subframe;
    const uint32_t bx = std::max<uint32_t>(s.binX, 1), by = std::max<uint32_t>(s.binY, 1);
    if (s.width == 0 || s.height == 0 || (uint32_t(s.x) + s.width) * bx > sensor.pixelsX ||
        (uint32_t(s.y) + s.height) * by > sensor.pixelsY)
        throw std::invalid_argument("The subframe lies outside the sensor");
    f.width = s.width;
    f.height = s.height;
    const size_t n = size_t(s.width) * s.height;
    f.pixels = std::make_shared<std::vector<uint16_t>>(n);
    RenderRequest r;
    r.sensor = c.sensor;
    r.exposure = c.exposure;
    r.x = s.x * bx;
    r.y = s.y * by;
    r.width = s.width;
    r.height = s.height;
    r.binX = bx;
    r.binY = by;
    if (c.source)
        c.source->render(r, f.pixels->data());
    if (!CameraFrame::isEightBit(sensor, c.exposure.request.readoutMode))
        return;
    // Byte i of the frame is pixel i; the second half of the elements stays zero.
    std::vector<uint16_t>& p = *f.pixels;
    for (size_t j = 0; j < (n + 1) / 2; ++j) {
        const uint16_t low = CameraFrame::toEightBit(p[2 * j]);
        const uint16_t high = 2 * j + 1 < n ? CameraFrame::toEightBit(p[2 * j + 1]) : 0;
        p[j] = static_cast<uint16_t>(low | high << 8);
    }
    std::fill(p.begin() + static_cast<std::ptrdiff_t>((n + 1) / 2), p.end(), uint16_t(0));
}

} // namespace

bool CameraFrame::isGsense(const SensorConfig& sensor)
{
    return sensor.name == "GSENSE4040" || sensor.name == "GSENSE2020";
}

unsigned CameraFrame::layersOf(const SensorConfig& sensor, uint8_t readoutMode)
{
    // Mode 0 of the GSENSE sensors is HDR: high and low gain together.
    return isGsense(sensor) && readoutMode == 0 ? 2 : 1;
}

bool CameraFrame::isEightBit(const SensorConfig& sensor, uint8_t readoutMode)
{
    return sensor.name == "IMX428" && readoutMode >= 6 && readoutMode <= 8;
}

bool CameraFrame::packetSpan(uint32_t packet, size_t& first, uint32_t& count) const
{
    if (packet >= packetCount)
        return false;
    if (transfer == Transfer::Stream) {
        const uint32_t k = packet % packetsPerLine;
        const uint32_t line = packet / packetsPerLine;
        const uint32_t column = k * lineOffset;
        const uint32_t end = k + 1 == packetsPerLine ? width : std::min(width, column + lineOffset);
        count = column < end ? end - column : 0;
        first = count ? size_t(line) * width + column : 0;
        return true;
    }
    const size_t total = pixels ? pixels->size() : 0;
    first = size_t(packet) * packetPixels;
    count = static_cast<uint32_t>(std::min<size_t>(packetPixels, total - first));
    return true;
}

uint32_t CameraFrame::largestPacket() const
{
    if (transfer == Transfer::Message)
        return packetPixels;
    uint32_t largest = 0;
    for (uint32_t k = 0; k < packetsPerLine; ++k) {
        size_t first = 0;
        uint32_t count = 0;
        if (packetSpan(k, first, count))
            largest = std::max(largest, count);
    }
    return largest;
}

std::shared_ptr<CameraFrame> CameraFrame::compose(const FrameContext& c)
{
    if (!c.sensor)
        throw std::invalid_argument("No sensor to read");
    auto f = std::make_shared<CameraFrame>();
    f->sensorId = c.sensorId;
    f->exposure = c.exposure;
    f->metadataText = c.metadataText;
    f->packetIdBytes = c.packetIdBytes;
    unsigned layers = 1;
    uint32_t binX = std::max<uint32_t>(c.exposure.subframe.binX, 1);
    uint32_t binY = std::max<uint32_t>(c.exposure.subframe.binY, 1);
    if (c.imx) {
        composeImx(c, *f);
        binX = binY = 1;
    } else if (isGsense(*c.sensor)) {
        layers = composeGsense(c, *f);
        binX = binY = 1;
    } else {
        composePlain(c, *f);
    }

    if (c.stream && c.imx) {
        f->transfer = Transfer::Stream;
        f->packetsPerLine = c.imx->packetsPerLine;
        f->lineOffset = c.imx->lineOffset;
        f->injectorPadding = c.injectorPadding;
        f->packetCount = f->packetsPerLine * f->height;
    } else {
        f->transfer = Transfer::Message;
        f->packetPixels = c.wholeFrame ? static_cast<uint32_t>(std::max<size_t>(f->pixels->size(), 1))
                                       : std::max<uint32_t>(c.packetPixels, 1);
        f->packetCount = static_cast<uint32_t>((f->pixels->size() + f->packetPixels - 1) / f->packetPixels);
    }

    const float seconds = c.exposure.request.duration;
    if (c.recordV2) {
        auto record = std::make_shared<kv::TImageMetadataV2>();
        kv::TImageMetadataV2::TLayerMetadataList list;
        for (unsigned l = 0; l < layers; ++l) {
            kv::TImageMetadataV2::TLayerMetadata layer;
            layer.setWidth(f->width);
            layer.setHeight(f->height / layers);
            layer.setBinX(binX);
            layer.setBinY(binY);
            layer.setEGain(c.eGain);
            layer.setDarkCol(f->width);
            layer.setExposureDuration(seconds);
            layer.setExposureDelay(0);
            layer.setExposureWindow(static_cast<uint32_t>(std::lround(std::max(0.0f, seconds) * 1000.0f)));
            list.push_back(layer);
        }
        record->setLayers(list);
        if (c.exposure.continuous) {
            kv::TImageMetadataV2::FrameStamp stamp;
            stamp.number = c.exposure.number;
            stamp.sinceRunStartMicroseconds = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(c.exposure.sinceRunStart).count());
            record->setFrameStamp(stamp);
        }
        f->record = record;
    } else {
        auto record = std::make_shared<kv::TImageMetadataV1>();
        record->setFrameXSize(static_cast<uint16_t>(f->width));
        record->setFrameYSize(static_cast<uint16_t>(f->height));
        record->setEGain(c.eGain);
        record->setMaxPacketSize(f->largestPacket());
        record->setExposureDuration(seconds);
        f->record = record;
    }
    return f;
}

} // namespace kvsim
