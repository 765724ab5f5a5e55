/*
 * Declares the ReadMemoryWord request as a LayoutBody whose layout has one field: a one-byte
 * address at offset 0.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Asks for one 16-bit word of the word-addressed memory.
class ReadMemoryWordRequestBody : public LayoutBody<ReadMemoryWordRequestBody> {
public:
    // One byte, so addresses range from 0 to 255.
    static constexpr size_t c_bodyLength = 1;

    ReadMemoryWordRequestBody() : LayoutBody(BodyType::ReadMemoryWord, "Request Data") {}
    // Parses at construction; a short buffer leaves the address at 0.
    explicit ReadMemoryWordRequestBody(IOBufferPtr buffer) : ReadMemoryWordRequestBody() { LayoutBody::setBuffer(buffer); }

    uint8_t getAddress() const { return m_address; }
    void setAddress(uint8_t address) { m_address = address; }

private:
    // Lets LayoutBody reach the private layout() and the field it names.
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &ReadMemoryWordRequestBody::m_address, "Address"));
    }

    uint8_t m_address = 0;
};

} // namespace V1
} // namespace kv
