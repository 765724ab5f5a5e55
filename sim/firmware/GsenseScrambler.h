#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvsim {

// The GSENSE sensors read a row through parallel column channels and, in the
// two-gain modes, send the high-gain and low-gain samples of the same columns
// side by side. The scrambler turns a plain frame into that delivery order.
enum class GsenseModel { Gsense4040, Gsense2020 };

// What the camera reads. Check with checkGsenseGeometry(); the scrambler does.
struct GsenseGeometry {
    // Column channels and the GSENSE4040's overscan block.
    static constexpr unsigned c_channels4040 = 8;
    static constexpr unsigned c_channels2020 = 4;
    static constexpr unsigned c_fullColumns4040 = 4096;
    static constexpr unsigned c_fullColumns2020 = 2048;
    static constexpr unsigned c_overscanColumns = 16;    // kept per row and layer
    static constexpr unsigned c_overscanSamples = 32;    // sent per row and layer
    static constexpr unsigned c_overscanLateMode = 2;    // one-layer readout mode sending the kept half second

    GsenseModel model = GsenseModel::Gsense4040;
    // Image columns per row: a multiple of the channel count; each channel reads
    // columns/channels adjacent columns. The cameras read full rows (4096, 2048).
    unsigned columns = c_fullColumns4040;
    // Rows per layer.
    unsigned rows = 0;
    // 1, or 2 in the two-gain modes (high gain first, then low gain).
    unsigned layers = 1;
    // GSENSE4040 only: each row of each layer ends in c_overscanColumns overscan columns.
    bool overscan = false;
    // Readout mode of the exposure: with one layer and overscan, mode 2 sends the
    // kept overscan samples in the second half of the row's overscan block.
    unsigned readoutMode = 0;
    // Value of the overscan samples the host drops.
    uint16_t discarded = 0;

    static GsenseGeometry gsense4040(unsigned rows, unsigned layers, bool overscan, unsigned readoutMode = 0);
    static GsenseGeometry gsense2020(unsigned rows, unsigned layers);

    unsigned channels() const { return model == GsenseModel::Gsense4040 ? c_channels4040 : c_channels2020; }
    // Width of one plain row: image columns, then overscan columns.
    unsigned plainRowWidth() const { return columns + (overscan ? c_overscanColumns : 0); }
    // Values the camera sends per sensor row, all layers together.
    size_t scrambledRowLength() const
    {
        return size_t(layers) * (size_t(columns) + (overscan ? c_overscanSamples : 0));
    }
    // Pixels of the plain frame: layer after layer, row after row, plainRowWidth() each.
    size_t plainPixels() const { return size_t(layers) * rows * plainRowWidth(); }
    // Values of the delivered frame.
    size_t scrambledPixels() const { return scrambledRowLength() * rows; }
};

// std::invalid_argument when the camera cannot read `g`.
void checkGsenseGeometry(const GsenseGeometry& g);

// Writes the delivery order of `plain` (g.plainPixels() values) to `out`
// (g.scrambledPixels() values). std::invalid_argument for a bad geometry or size.
void scrambleGsense(const GsenseGeometry& g, const uint16_t* plain, size_t plainCount, uint16_t* out,
                    size_t outCount);
std::vector<uint16_t> scrambleGsense(const GsenseGeometry& g, const std::vector<uint16_t>& plain);

// How withOverscan fills the overscan columns.
enum class OverscanValues {
    Bias,                // every overscan pixel is the bias value
    DistinctFromImage,   // values no image pixel has, cycling so that neighbours differ
};

// The plain frame of `g` made from `image` (rows of g.columns image pixels,
// layer after layer) by appending the overscan columns; `image` itself when
// g.overscan is off. DistinctFromImage throws std::invalid_argument when the
// image uses every 16-bit value.
std::vector<uint16_t> withOverscan(const GsenseGeometry& g, const std::vector<uint16_t>& image,
                                   OverscanValues values, uint16_t bias = 0);

} // namespace kvsim
