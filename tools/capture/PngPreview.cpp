#include "capture/PngPreview.h"

#include "capture/AtomicFile.h"
#include "capture/AutoStretch.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>

namespace kvcapture {

namespace {

// A plane of 16-bit values.
struct Plane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> values;
};

// The three colour planes of a Bayer mosaic, one value per 2 x 2 cell (the
// two greens averaged); `pattern` names the colours of the first cell.
std::vector<Plane> debayer(const ImagePlanes& image, const std::string& pattern)
{
    std::vector<Plane> rgb(3);
    const uint32_t w = image.width / 2;
    const uint32_t h = image.height / 2;
    for (auto& p : rgb) {
        p.width = w;
        p.height = h;
        p.values.assign(static_cast<size_t>(w) * h, 0);
    }
    const uint16_t* src = image.plane(0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sum[3] = {0, 0, 0};
            uint32_t count[3] = {0, 0, 0};
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t sx = 2 * x + (k & 1);
                const uint32_t sy = 2 * y + (k >> 1);
                const char colour = pattern[k];
                const int c = colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
                sum[c] += src[static_cast<size_t>(sy) * image.width + sx];
                ++count[c];
            }
            for (int c = 0; c < 3; ++c)
                rgb[c].values[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(count[c] ? sum[c] / count[c] : 0);
        }
    }
    return rgb;
}

// The plane averaged over blocks of factor x factor pixels (the ones at the
// right and bottom edges over what is left of theirs).
Plane shrink(const Plane& in, uint32_t factor)
{
    if (factor <= 1)
        return in;
    Plane out;
    out.width = (in.width + factor - 1) / factor;
    out.height = (in.height + factor - 1) / factor;
    out.values.assign(static_cast<size_t>(out.width) * out.height, 0);
    std::vector<uint64_t> sums(out.width);
    std::vector<uint32_t> counts(out.width);
    for (uint32_t oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        const uint32_t yEnd = std::min(in.height, (oy + 1) * factor);
        for (uint32_t y = oy * factor; y < yEnd; ++y) {
            const uint16_t* row = in.values.data() + static_cast<size_t>(y) * in.width;
            for (uint32_t x = 0; x < in.width; ++x) {
                sums[x / factor] += row[x];
                ++counts[x / factor];
            }
        }
        for (uint32_t ox = 0; ox < out.width; ++ox)
            out.values[static_cast<size_t>(oy) * out.width + ox] =
                static_cast<uint16_t>(counts[ox] ? sums[ox] / counts[ox] : 0);
    }
    return out;
}

struct PngOutput {
    std::vector<unsigned char>* bytes;
    char error[256];
};

void onWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    out->bytes->insert(out->bytes->end(), data, data + length);
}

void onFlush(png_structp) {}

void onError(png_structp png, png_const_charp message)
{
    auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->error, sizeof out->error, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng reports failures by longjmp: nothing with a destructor lives in this frame.
bool encodePng(const PngPreview::Raster& raster, png_bytep* rows, PngOutput* output)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, output, onError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, output, onWrite, onFlush);
    png_set_IHDR(png, info, raster.width, raster.height, 8, raster.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

PngPreview::Raster PngPreview::render(const ImagePlanes& image, const std::optional<std::string>& bayer,
                                      uint32_t longestSide)
{
    if (image.empty())
        throw std::runtime_error("The image holds no pixels to preview");
    std::vector<Plane> planes;
    const bool colour = bayer && bayer->size() == 4 && image.width >= 2 && image.height >= 2;
    if (colour) {
        planes = debayer(image, *bayer);
    } else {
        Plane grey;
        grey.width = image.width;
        grey.height = image.height;
        grey.values.assign(image.plane(0), image.plane(0) + image.planeSize());
        planes.push_back(std::move(grey));
    }
    const uint32_t side = std::max(planes[0].width, planes[0].height);
    const uint32_t limit = std::max<uint32_t>(longestSide, 1);
    const uint32_t factor = (side + limit - 1) / limit;
    Raster raster;
    raster.channels = static_cast<uint32_t>(planes.size());
    for (uint32_t c = 0; c < raster.channels; ++c) {
        const Plane small = shrink(planes[c], factor);
        raster.width = small.width;
        raster.height = small.height;
        if (raster.pixels.empty())
            raster.pixels.assign(static_cast<size_t>(small.width) * small.height * raster.channels, 0);
        const AutoStretch stretch = AutoStretch::of(small.values.data(), small.values.size());
        for (size_t i = 0; i < small.values.size(); ++i)
            raster.pixels[i * raster.channels + c] = stretch(small.values[i]);
    }
    return raster;
}

std::vector<unsigned char> PngPreview::encode(const Raster& raster)
{
    if (raster.width == 0 || raster.height == 0 ||
        raster.pixels.size() < static_cast<size_t>(raster.width) * raster.height * raster.channels)
        throw std::runtime_error("PNG: the preview holds no pixels");
    std::vector<unsigned char> bytes;
    PngOutput output{&bytes, {}};
    std::vector<png_bytep> rows(raster.height);
    for (uint32_t y = 0; y < raster.height; ++y)
        rows[y] = const_cast<png_bytep>(raster.pixels.data() + static_cast<size_t>(y) * raster.width * raster.channels);
    if (!encodePng(raster, rows.data(), &output))
        throw std::runtime_error(std::string("PNG: ") + (output.error[0] ? output.error : "libpng failed"));
    return bytes;
}

void PngPreview::write(const std::string& path, const ImagePlanes& image, const std::optional<std::string>& bayer,
                       uint32_t longestSide)
{
    const std::vector<unsigned char> bytes = encode(render(image, bayer, longestSide));
    AtomicFile::writeFile(path, bytes.data(), bytes.size(), true);
}

} // namespace kvcapture
