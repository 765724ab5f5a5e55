#pragma once

// The two forms an Alpaca client reads an image in. Both index the image as
// [x][y] (the first index the column), so the bytes go out column after column.

#include "CapturedImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvalpaca {

// Element type codes of the image-bytes header.
namespace ImageElement {
constexpr int32_t Int32 = 2;
constexpr int32_t UInt16 = 8;
} // namespace ImageElement

constexpr size_t c_imageBytesHeaderSize = 44;

// The image-bytes header: metadata version 1, the error number, the
// transaction ids, where the data starts (the pixels, or a failure's UTF-8
// text), the element types, rank and sizes (all 0 for a failure).
std::array<unsigned char, c_imageBytesHeaderSize> imageBytesHeader(int32_t errorNumber, uint32_t clientTransactionId,
                                                                   uint32_t serverTransactionId, uint32_t width,
                                                                   uint32_t height);

// Copies a plane of width x height pixels kept row after row into `columns`,
// column after column.
void copyColumns(const uint16_t* rows, uint32_t width, uint32_t height, uint16_t* columns);

// One layer of an image as image bytes: the header, then 16-bit pixels column
// after column, which is how the image keeps them: the pieces are views of the
// header and of the image itself, a few megabytes each, nothing copied.
class ImageBytesStream {
public:
    ImageBytesStream(std::shared_ptr<const CapturedImage> image, uint32_t layer, uint32_t clientTransactionId,
                     uint32_t serverTransactionId);

    size_t length() const;
    // Points `out` at the next piece (valid while the stream lives); false once everything was given.
    bool next(std::string_view& out);

private:
    std::shared_ptr<const CapturedImage> m_image;
    uint32_t m_layer;
    std::array<unsigned char, c_imageBytesHeaderSize> m_header;
    bool m_headerSent = false;
    size_t m_sent = 0; // pixel bytes given so far
};

// One layer as the JSON answer of ImageArray: {"Type":2,"Rank":2,"Value":[[...],...],
// then the transaction fields}, written in pieces column by column.
class ImageJsonStream {
public:
    ImageJsonStream(std::shared_ptr<const CapturedImage> image, uint32_t layer, uint32_t clientTransactionId,
                    uint32_t serverTransactionId);

    // Points `piece` at the next piece (valid until the next call); false once everything was given.
    bool next(std::string_view& piece);

private:
    std::shared_ptr<const CapturedImage> m_image;
    uint32_t m_layer;
    std::string m_piece;
    uint32_t m_clientTransactionId;
    uint32_t m_serverTransactionId;
    int m_stage = 0;       // 0 opening, 1 columns, 2 closing, 3 done
    uint32_t m_column = 0;
};

} // namespace kvalpaca
