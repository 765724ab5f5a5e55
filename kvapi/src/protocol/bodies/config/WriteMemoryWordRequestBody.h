/*
 * Declares the WriteMemoryWord request as a LayoutBody with two packed fields: a one-byte address
 * and a two-byte word.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Writes one 16-bit word of the word-addressed memory. No camera operation sends it.
class WriteMemoryWordRequestBody : public LayoutBody<WriteMemoryWordRequestBody> {
public:
    // 1 byte of address plus 2 bytes of word.
    static constexpr size_t c_bodyLength = 3;

    WriteMemoryWordRequestBody() : LayoutBody(BodyType::WriteMemoryWord, "Request Data") {}
    // Parses at construction; a short buffer leaves both fields at 0.
    explicit WriteMemoryWordRequestBody(IOBufferPtr buffer) : WriteMemoryWordRequestBody() { LayoutBody::setBuffer(buffer); }

    uint8_t getAddress() const { return m_address; }
    void setAddress(uint8_t address) { m_address = address; }
    uint16_t getWord() const { return m_word; }
    void setWord(uint16_t word) { m_word = word; }

private:
    // Lets LayoutBody reach the private layout() and members.
    friend LayoutBody;
    static constexpr auto layout()
    {
        // The offsets 0 and 1 and the widths 1 and 2 match the byte positions used in the .cpp
        // conversions.
        return fields(
            field(0, 1, &WriteMemoryWordRequestBody::m_address, "Address"),
            field(1, 2, &WriteMemoryWordRequestBody::m_word, nullptr));
    }

    // One byte, so only addresses 0 to 255 can be sent.
    uint8_t m_address = 0;
    uint16_t m_word = 0;
};

} // namespace V1
} // namespace kv
