#include "ImageEncoding.h"

#include <algorithm>
#include <cstring>

namespace kvalpaca {

namespace {

// Columns per piece: a piece is this many columns of the whole height.
constexpr uint32_t c_columnsPerPiece = 64;

void put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Decimal digits of a 16-bit value, written at `out`; returns the count.
size_t writeNumber(char* out, uint16_t value)
{
    char digits[5];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

} // namespace

std::array<unsigned char, c_imageBytesHeaderSize> imageBytesHeader(int32_t errorNumber, uint32_t clientTransactionId,
                                                                   uint32_t serverTransactionId, uint32_t width,
                                                                   uint32_t height)
{
    std::array<unsigned char, c_imageBytesHeaderSize> header{};
    put32(&header[0], 1); // metadata version
    put32(&header[4], static_cast<uint32_t>(errorNumber));
    put32(&header[8], clientTransactionId);
    put32(&header[12], serverTransactionId);
    put32(&header[16], c_imageBytesHeaderSize); // data start
    put32(&header[20], static_cast<uint32_t>(ImageElement::Int32));
    put32(&header[24], static_cast<uint32_t>(ImageElement::UInt16));
    put32(&header[28], 2); // rank
    put32(&header[32], width);
    put32(&header[36], height);
    put32(&header[40], 0);
    return header;
}

ImageBytesStream::ImageBytesStream(std::shared_ptr<const CapturedImage> image, uint32_t layer,
                                   uint32_t clientTransactionId, uint32_t serverTransactionId)
    : m_image(std::move(image)), m_layer(layer),
      m_header(imageBytesHeader(0, clientTransactionId, serverTransactionId, m_image->width, m_image->height))
{
}

size_t ImageBytesStream::length() const
{
    return c_imageBytesHeaderSize + static_cast<size_t>(m_image->width) * m_image->height * 2;
}

bool ImageBytesStream::next(std::string& out)
{
    const uint32_t width = m_image->width;
    const uint32_t height = m_image->height;
    if (!m_headerSent) {
        m_headerSent = true;
        out.assign(reinterpret_cast<const char*>(m_header.data()), m_header.size());
        return true;
    }
    if (m_column >= width)
        return false;
    const uint32_t first = m_column;
    const uint32_t count = std::min(c_columnsPerPiece, width - first);
    out.resize(static_cast<size_t>(count) * height * 2);
    // Rows are read along their length; each column of the piece is written
    // as a run of its own.
    uint16_t* const to = reinterpret_cast<uint16_t*>(&out[0]);
    const uint16_t* const pixels = m_image->layer(m_layer);
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* row = pixels + static_cast<size_t>(y) * width + first;
        for (uint32_t c = 0; c < count; ++c)
            to[static_cast<size_t>(c) * height + y] = row[c]; // little-endian host
    }
    m_column += count;
    return true;
}

ImageJsonStream::ImageJsonStream(std::shared_ptr<const CapturedImage> image, uint32_t layer,
                                 uint32_t clientTransactionId, uint32_t serverTransactionId)
    : m_image(std::move(image)), m_layer(layer), m_clientTransactionId(clientTransactionId),
      m_serverTransactionId(serverTransactionId)
{
}

bool ImageJsonStream::next(std::string& out)
{
    const uint32_t width = m_image->width;
    const uint32_t height = m_image->height;
    switch (m_stage) {
    case 0:
        out = "{\"Type\":2,\"Rank\":2,\"Value\":[";
        m_stage = width > 0 ? 1 : 2;
        return true;
    case 1: {
        const uint32_t first = m_column;
        const uint32_t count = std::min(c_columnsPerPiece, width - first);
        // At most five digits and a comma a pixel, brackets and a comma a column.
        out.resize(static_cast<size_t>(count) * (static_cast<size_t>(height) * 6 + 3));
        char* p = &out[0];
        const uint16_t* const pixels = m_image->layer(m_layer);
        for (uint32_t c = first; c < first + count; ++c) {
            if (c > 0)
                *p++ = ',';
            *p++ = '[';
            for (uint32_t y = 0; y < height; ++y) {
                if (y > 0)
                    *p++ = ',';
                p += writeNumber(p, pixels[static_cast<size_t>(y) * width + c]);
            }
            *p++ = ']';
        }
        out.resize(static_cast<size_t>(p - out.data()));
        m_column += count;
        if (m_column >= width)
            m_stage = 2;
        return true;
    }
    case 2:
        out = "],\"ClientTransactionID\":" + std::to_string(m_clientTransactionId) +
              ",\"ServerTransactionID\":" + std::to_string(m_serverTransactionId) +
              ",\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
        m_stage = 3;
        return true;
    default:
        return false;
    }
}

} // namespace kvalpaca
