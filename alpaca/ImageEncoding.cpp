#include "ImageEncoding.h"

#include <algorithm>
#include <cstring>

namespace kvalpaca {

namespace {

// Columns per JSON piece: a piece is this many columns of the whole height.
constexpr uint32_t c_columnsPerPiece = 64;
// Image bytes per piece handed to the socket: few calls, and a client that
// goes away is noticed soon.
constexpr size_t c_bytesPerPiece = 4 << 20;
// The side of the square blocks a plane is turned in: a block's rows and
// columns stay in the cache and the address translation buffer.
constexpr uint32_t c_blockSide = 64;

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
    // A failure carries no array: its element types are unknown (0) and its rank 0.
    if (errorNumber == 0) {
        put32(&header[20], static_cast<uint32_t>(ImageElement::Int32));
        put32(&header[24], static_cast<uint32_t>(ImageElement::UInt16));
        put32(&header[28], 2); // rank
    }
    put32(&header[32], width);
    put32(&header[36], height);
    put32(&header[40], 0);
    return header;
}

void copyColumns(const uint16_t* rows, uint32_t width, uint32_t height, uint16_t* columns)
{
    for (uint32_t y0 = 0; y0 < height; y0 += c_blockSide) {
        const uint32_t yEnd = std::min(height, y0 + c_blockSide);
        for (uint32_t x0 = 0; x0 < width; x0 += c_blockSide) {
            const uint32_t xEnd = std::min(width, x0 + c_blockSide);
            for (uint32_t x = x0; x < xEnd; ++x) {
                uint16_t* to = columns + static_cast<size_t>(x) * height;
                const uint16_t* from = rows + x;
                for (uint32_t y = y0; y < yEnd; ++y)
                    to[y] = from[static_cast<size_t>(y) * width];
            }
        }
    }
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

bool ImageBytesStream::next(std::string_view& out)
{
    if (!m_headerSent) {
        m_headerSent = true;
        out = std::string_view(reinterpret_cast<const char*>(m_header.data()), m_header.size());
        return true;
    }
    const size_t total = length() - c_imageBytesHeaderSize;
    if (m_sent >= total)
        return false;
    // The pixels go as they lie: 16-bit little-endian (the host's order), column after column.
    const char* const bytes = reinterpret_cast<const char*>(m_image->layer(m_layer));
    const size_t count = std::min(c_bytesPerPiece, total - m_sent);
    out = std::string_view(bytes + m_sent, count);
    m_sent += count;
    return true;
}

ImageJsonStream::ImageJsonStream(std::shared_ptr<const CapturedImage> image, uint32_t layer,
                                 uint32_t clientTransactionId, uint32_t serverTransactionId)
    : m_image(std::move(image)), m_layer(layer), m_clientTransactionId(clientTransactionId),
      m_serverTransactionId(serverTransactionId)
{
}

bool ImageJsonStream::next(std::string_view& piece)
{
    std::string& out = m_piece;
    const uint32_t width = m_image->width;
    const uint32_t height = m_image->height;
    switch (m_stage) {
    case 0:
        out = "{\"Type\":2,\"Rank\":2,\"Value\":[";
        m_stage = width > 0 ? 1 : 2;
        break;
    case 1: {
        const uint32_t first = m_column;
        const uint32_t count = std::min(c_columnsPerPiece, width - first);
        // At most five digits and a comma a pixel, brackets and a comma a column.
        out.resize(static_cast<size_t>(count) * (static_cast<size_t>(height) * 6 + 3));
        char* p = &out[0];
        for (uint32_t c = first; c < first + count; ++c) {
            const uint16_t* const column = m_image->layer(m_layer) + static_cast<size_t>(c) * height;
            if (c > 0)
                *p++ = ',';
            *p++ = '[';
            for (uint32_t y = 0; y < height; ++y) {
                if (y > 0)
                    *p++ = ',';
                p += writeNumber(p, column[y]);
            }
            *p++ = ']';
        }
        out.resize(static_cast<size_t>(p - out.data()));
        m_column += count;
        if (m_column >= width)
            m_stage = 2;
        break;
    }
    case 2:
        out = "],\"ClientTransactionID\":" + std::to_string(m_clientTransactionId) +
              ",\"ServerTransactionID\":" + std::to_string(m_serverTransactionId) +
              ",\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
        m_stage = 3;
        break;
    default:
        return false;
    }
    piece = out;
    return true;
}

} // namespace kvalpaca
