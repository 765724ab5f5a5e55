#include "image/ImageAlgorithm455.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv {

namespace {

const char* const c_outOfRange = "The subframe lies outside the image buffer";

} // namespace

// The result is a buffer of exactly its pixels. Where the window lies inside
// the readout's rows it is compacted in place: every output pixel lies at or
// before the first input pixel still to be read, and a fresh frame would cost
// its page faults (a full IMX455 frame: 30,000 of them).
ImageAlgorithm455::ImageAlgorithm455(IImageAlgorithmContext& ctx) : IImageAlgorithm(ctx)
{
    initScratchBuffer();
}

ImageAlgorithm455::~ImageAlgorithm455()
{
    delete[] m_pScratch;
}

void ImageAlgorithm455::initScratchBuffer()
{
    // Once: a camera frame grown since construction must not grow the limit.
    if (m_scratchSize != 0)
        return;
    m_cameraFrame = m_ctx.getCameraSubframe();
    // A negative extent allocates only the margin; process refuses such a frame.
    const size_t width = size_t(std::max(m_cameraFrame.width, 0));
    const size_t height = size_t(std::max(m_cameraFrame.height, 0));
    // The most a result may hold: the camera's frame at construction.
    m_scratchSize = width * height + 100;
}

uint16_t* ImageAlgorithm455::allocateOutput(const ImageBufferPtr& buffer, size_t pixels, bool inPlace)
{
    delete[] m_pScratch;
    m_pScratch = nullptr;
    m_outputSize = pixels;
    m_inPlace = inPlace && buffer && buffer->data && pixels <= buffer->length;
    if (m_inPlace)
        return buffer->data;
    // Not zeroed: a whole frame would cost a pass; every pixel is written.
    m_pScratch = new uint16_t[std::max<size_t>(pixels, 1)];
    return m_pScratch;
}

ImagePtr ImageAlgorithm455::process(ImagePtr)
{
    throw std::runtime_error("Legacy version of ImageAlgorithm455::process() not supported");
}

ImageExtPtr ImageAlgorithm455::process(ImageExtPtr img)
{
    m_userFrame = m_ctx.getUserSubframe();
    if (m_userFrame.binX != m_userFrame.binY)
        throw std::runtime_error("BC455 currently only supports square binning");
    initScratchBuffer();
    if (!img)
        return img;
    switch (m_userFrame.binX) {
    case 1:
        process_1x1(img);
        break;
    case 2:
        process_2x2(img);
        break;
    case 3:
        process_3x3(img);
        break;
    case 4:
        process_4x4(img);
        break;
    default:
        throw std::runtime_error("Unsupported binning factor: " + std::to_string(m_userFrame.binX));
    }
    return img;
}

void ImageAlgorithm455::process_1x1(const ImageExtPtr& img)
{
    const TSubframe& u = m_userFrame;
    const TSubframe& k = m_cameraFrame;
    if (u.top < 0 || u.left < 0 || u.width < 0 || u.height < 0 || k.top < 0 || k.left < 0 ||
        size_t(u.width) * size_t(u.height) > m_scratchSize)
        throw std::out_of_range(c_outOfRange);
    const ImageBufferPtr buffer = img->getBuffer();
    const uint16_t* in = buffer ? buffer->data : nullptr;
    const size_t length = in ? buffer->length : 0;
    const size_t rowLength = img->getLayerMetadata(0).width;
    const size_t first = size_t(k.top) + size_t(u.top);
    const size_t column = size_t(k.left) + size_t(u.left);
    const size_t width = size_t(u.width);
    uint16_t* out = allocateOutput(buffer, width * size_t(u.height), column + width <= rowLength);
    for (size_t i = 0; i < size_t(u.height); ++i) {
        const size_t start = (first + i) * rowLength + column;
        const size_t copied = start < length ? std::min(width, length - start) : 0;
        if (copied != 0)
            std::memmove(out + i * width, in + start, copied * sizeof(uint16_t));
        // What a short buffer does not hold reads as 0.
        std::fill(out + i * width + copied, out + (i + 1) * width, uint16_t(0));
    }
    finish(img, false);
}

void ImageAlgorithm455::process_2x2(const ImageExtPtr& img)
{
    processBinned<2>(img);
}

void ImageAlgorithm455::process_3x3(const ImageExtPtr& img)
{
    processBinned<3>(img);
}

void ImageAlgorithm455::process_4x4(const ImageExtPtr& img)
{
    processBinned<4>(img);
}

template <int N>
void ImageAlgorithm455::processBinned(const ImageExtPtr& img)
{
    const TSubframe& u = m_userFrame;
    const TSubframe& k = m_cameraFrame;
    const ImageBufferPtr buffer = img->getBuffer();
    const uint16_t* in = buffer ? buffer->data : nullptr;
    const int64_t length = in ? int64_t(buffer->length) : 0;
    if (u.top < 0 || u.left < 0 || u.width < 0 || u.height < 0 || k.top < 0 || k.left < 0 || k.width < 0 ||
        size_t(u.width) * size_t(u.height) > m_scratchSize)
        throw std::out_of_range(c_outOfRange);
    const int64_t stride = k.width;
    const int64_t w = u.width;
    const int64_t h = u.height;
    const int64_t firstRow = int64_t(u.top) * N + k.top;
    const int64_t firstColumn = int64_t(u.left) * N + k.left;
    // The block of the last output pixel ends furthest into the buffer.
    if (w > 0 && h > 0 && (firstRow + h * N - 1) * stride + firstColumn + w * N > length)
        throw std::out_of_range(c_outOfRange);

    const bool average = m_ctx.getSoftwareBinningMode() == ISensor::Average;
    uint16_t* const output = allocateOutput(buffer, size_t(w) * size_t(h), w <= stride);
    for (int64_t y = 0; y < h; ++y) {
        const uint16_t* rows[N];
        for (int k2 = 0; k2 < N; ++k2)
            rows[k2] = in + (firstRow + y * N + k2) * stride + firstColumn;
        uint16_t* out = output + y * w;
        for (int64_t x = 0; x < w; ++x) {
            uint32_t sum = 0;
            for (int k2 = 0; k2 < N; ++k2)
                for (int m = 0; m < N; ++m)
                    sum += rows[k2][x * N + m];
            if (average)
                sum = N == 3 ? sum / 9 : sum >> (N == 2 ? 2 : 4);
            out[x] = uint16_t(std::min<uint32_t>(sum, 65535u));
        }
    }
    finish(img, true);
}

void ImageAlgorithm455::finish(const ImageExtPtr& img, bool binned)
{
    if (m_inPlace) {
        img->getBuffer()->length = m_outputSize;
    } else {
        auto result = std::make_shared<ImageBuffer>();
        result->data = m_pScratch;
        result->length = m_outputSize;
        m_pScratch = nullptr;
        img->setBuffer(result);
    }
    TLayerMetadata layer = img->getLayerMetadata(0);
    layer.width = uint32_t(m_userFrame.width);
    layer.height = uint32_t(m_userFrame.height);
    if (binned) {
        layer.binX = uint32_t(m_userFrame.binX);
        layer.binY = uint32_t(m_userFrame.binY);
    }
    img->setLayerMetadata(0, layer);
}

} // namespace kv
