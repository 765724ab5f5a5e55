/*
 * Declares the ReadMemoryWord answer as a LayoutBody with a single two-byte field, offered to
 * callers wrapped in a ReadMemory::Buffer.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <kvapi/kvapi_factory.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to ReadMemoryWord: the word read.
class ReadMemoryWordResponseBody : public LayoutBody<ReadMemoryWordResponseBody> {
public:
    // Two bytes, one 16-bit word.
    static constexpr size_t c_bodyLength = 2;

    ReadMemoryWordResponseBody() : LayoutBody(BodyType::ReadMemoryWord, "Response Data") {}
    explicit ReadMemoryWordResponseBody(IOBufferPtr buffer) : ReadMemoryWordResponseBody() { LayoutBody::setBuffer(buffer); }

    // Builds a new ReadMemory::Buffer on each call and fills only its data member from the stored
    // word.
    ReadMemory::Buffer getData() const
    {
        ReadMemory::Buffer data;
        data.data = m_word;
        return data;
    }
    // Only data.data is kept; any other member of the Buffer is dropped.
    void setData(ReadMemory::Buffer data) { m_word = data.data; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 2, &ReadMemoryWordResponseBody::m_word, "Data"));
    }

    uint16_t m_word = 0;
};

} // namespace V1
} // namespace kv
