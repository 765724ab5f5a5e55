/*
 * Rearranges a plain GSENSE frame into the order the camera delivers it, and builds plain frames
 * with overscan columns from bare images. scrambleGsense checks the geometry and both buffer
 * sizes, then picks one of four template instances by channel count and layer count. scrambleFrame
 * walks the sensor rows: scrambleImageRow interleaves channels and layers, and then each layer's
 * overscan block is written. withOverscan widens image rows to plainRowWidth, so its result is a
 * valid plain input for scrambleGsense.
 */
#include "firmware/GsenseScrambler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace kvsim {

namespace {

// One sensor row of one or two layers: each step of a channel's read sends
// the C channels' samples of the high-gain row, then those of the low-gain row.
template <unsigned C, unsigned L>
uint16_t* scrambleImageRow(const uint16_t* hi, const uint16_t* lo, unsigned channelWidth, uint16_t* out)
{
    // Step i takes column i of each channel's block. With C=8 and channelWidth=512, out gets
    // hi[i], hi[i+512], up to hi[i+3584], then the same eight columns of lo when there are two
    // layers.
    for (unsigned i = 0; i < channelWidth; ++i) {
        for (unsigned b = 0; b < C; ++b)
            out[b] = hi[i + channelWidth * b];
        if (L == 2)
            for (unsigned b = 0; b < C; ++b)
                out[C + b] = lo[i + channelWidth * b];
        // Each step writes C*L values, so a whole row advances out by columns*L.
        out += C * L;
    }
    // The advanced pointer is returned, so the caller writes the overscan blocks right after the
    // row.
    return out;
}

template <unsigned C, unsigned L>
void scrambleFrame(const GsenseGeometry& g, const uint16_t* plain, uint16_t* out)
{
    const unsigned width = g.plainRowWidth();
    // checkGsenseGeometry ensures the channel count divides columns exactly, so no column is
    // skipped.
    const unsigned channelWidth = g.columns / C;
    // The low-gain layer starts one full layer after the high-gain one, hence hi + layerSize
    // below.
    const size_t layerSize = size_t(g.rows) * width;
    // Mode 2 with one layer sends the kept overscan samples second.
    const unsigned keptAt = (L == 1 && g.readoutMode == GsenseGeometry::c_overscanLateMode)
                                ? GsenseGeometry::c_overscanSamples - GsenseGeometry::c_overscanColumns
                                : 0;
    for (unsigned k = 0; k < g.rows; ++k) {
        const uint16_t* hi = plain + size_t(k) * width;
        out = scrambleImageRow<C, L>(hi, hi + layerSize, channelWidth, out);
        if (!g.overscan)
            continue;
        // Overscan blocks follow both interleaved image layers, the high-gain block first, then
        // the low-gain block.
        for (unsigned l = 0; l < L; ++l) {
            // Each 32-sample block is first filled with the discarded value. The 16 kept columns
            // are then copied in at keptAt: at 0 normally, or at samples 16 to 31 in late mode
            // with one layer.
            std::fill(out, out + GsenseGeometry::c_overscanSamples, g.discarded);
            std::memcpy(out + keptAt, hi + l * layerSize + g.columns,
                        GsenseGeometry::c_overscanColumns * sizeof(uint16_t));
            out += GsenseGeometry::c_overscanSamples;
        }
    }
}

} // namespace

// Columns stay at the full width and discarded stays at 0. Nothing is checked until the geometry
// is used.
GsenseGeometry GsenseGeometry::gsense4040(unsigned rows, unsigned layers, bool overscan, unsigned readoutMode)
{
    GsenseGeometry g;
    g.model = GsenseModel::Gsense4040;
    g.columns = c_fullColumns4040;
    g.rows = rows;
    g.layers = layers;
    g.overscan = overscan;
    g.readoutMode = readoutMode;
    return g;
}

// Overscan and readout mode keep their defaults; checkGsenseGeometry rejects overscan for this
// model.
GsenseGeometry GsenseGeometry::gsense2020(unsigned rows, unsigned layers)
{
    GsenseGeometry g;
    g.model = GsenseModel::Gsense2020;
    g.columns = c_fullColumns2020;
    g.rows = rows;
    g.layers = layers;
    return g;
}

void checkGsenseGeometry(const GsenseGeometry& g)
{
    if (g.model != GsenseModel::Gsense4040 && g.model != GsenseModel::Gsense2020)
        throw std::invalid_argument("Unknown GSENSE model");
    if (g.layers != 1 && g.layers != 2)
        throw std::invalid_argument("A GSENSE frame has one or two gain layers, not " + std::to_string(g.layers));
    if (g.rows == 0)
        throw std::invalid_argument("A GSENSE frame needs at least one row");
    const unsigned full = g.model == GsenseModel::Gsense4040 ? GsenseGeometry::c_fullColumns4040
                                                             : GsenseGeometry::c_fullColumns2020;
    // For example, 4100 columns on the 4040 is rejected: it is not a multiple of 8 and exceeds
    // 4096. This rule keeps channelWidth a whole number.
    if (g.columns == 0 || g.columns % g.channels() != 0 || g.columns > full)
        throw std::invalid_argument("The sensor reads rows of a multiple of " + std::to_string(g.channels()) +
                                    " columns up to " + std::to_string(full) + ", not " +
                                    std::to_string(g.columns));
    if (g.overscan && g.model == GsenseModel::Gsense2020)
        throw std::invalid_argument("The GSENSE2020 camera sends no overscan columns");
    // Guards rows * scrambledRowLength() against size_t overflow before any buffer is sized from
    // it.
    if (g.rows > std::numeric_limits<size_t>::max() / g.scrambledRowLength())
        throw std::invalid_argument("The GSENSE frame is too large");
}

void scrambleGsense(const GsenseGeometry& g, const uint16_t* plain, size_t plainCount, uint16_t* out,
                    size_t outCount)
{
    checkGsenseGeometry(g);
    if (plainCount != g.plainPixels())
        throw std::invalid_argument("The plain frame has " + std::to_string(plainCount) + " pixels, not " +
                                    std::to_string(g.plainPixels()));
    if (outCount != g.scrambledPixels())
        throw std::invalid_argument("The delivered frame has room for " + std::to_string(outCount) +
                                    " values, not " + std::to_string(g.scrambledPixels()));
    // Null buffers are checked after the sizes, so wrong counts are reported first.
    if (plain == nullptr || out == nullptr)
        throw std::invalid_argument("No frame buffer");
    // The templates fix channels and layers at compile time. Only these four combinations are
    // instantiated.
    const bool two = g.layers == 2;
    if (g.model == GsenseModel::Gsense4040)
        two ? scrambleFrame<GsenseGeometry::c_channels4040, 2>(g, plain, out)
            : scrambleFrame<GsenseGeometry::c_channels4040, 1>(g, plain, out);
    else
        two ? scrambleFrame<GsenseGeometry::c_channels2020, 2>(g, plain, out)
            : scrambleFrame<GsenseGeometry::c_channels2020, 1>(g, plain, out);
}

std::vector<uint16_t> scrambleGsense(const GsenseGeometry& g, const std::vector<uint16_t>& plain)
{
    // The geometry is checked before out is sized, because scrambledPixels() of an unchecked
    // geometry could overflow.
    checkGsenseGeometry(g);
    std::vector<uint16_t> out(g.scrambledPixels());
    scrambleGsense(g, plain.data(), plain.size(), out.data(), out.size());
    return out;
}

std::vector<uint16_t> withOverscan(const GsenseGeometry& g, const std::vector<uint16_t>& image,
                                   OverscanValues values, uint16_t bias)
{
    checkGsenseGeometry(g);
    const size_t imagePixels = size_t(g.layers) * g.rows * g.columns;
    if (image.size() != imagePixels)
        throw std::invalid_argument("The image has " + std::to_string(image.size()) + " pixels, not " +
                                    std::to_string(imagePixels));
    // Without overscan the plain layout equals the image layout, so the input is returned
    // unchanged.
    if (!g.overscan)
        return image;

    std::vector<uint16_t> free;
    if (values == OverscanValues::DistinctFromImage) {
        // This marks every 16-bit value the image uses, and free then collects the unused ones in
        // ascending order.
        std::vector<bool> used(65536, false);
        for (uint16_t v : image)
            used[v] = true;
        for (unsigned v = 0; v < used.size(); ++v)
            if (!used[v])
                free.push_back(uint16_t(v));
        if (free.empty())
            throw std::invalid_argument("The image uses every 16-bit value; no overscan value can differ from it");
    }

    const unsigned width = g.plainRowWidth();
    std::vector<uint16_t> plain(g.plainPixels());
    size_t next = 0;
    // One loop covers both layers, because the plain frame stores layer after layer with the same
    // row width.
    for (size_t row = 0; row < size_t(g.layers) * g.rows; ++row) {
        std::copy_n(image.begin() + row * g.columns, g.columns, plain.begin() + row * width);
        uint16_t* overscan = plain.data() + row * width + g.columns;
        for (unsigned j = 0; j < GsenseGeometry::c_overscanColumns; ++j)
            overscan[j] = free.empty() ? bias : free[next++ % free.size()];
    }
    return plain;
}

} // namespace kvsim
