// Feeds arbitrary bytes to the SER file reader, as a program reads a recording
// from any source: a file it accepts has every frame and trailer time within
// its bytes, and the same bytes read back through the writer's header agree.

#include "capture/SerReader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    try {
        const kvcapture::SerFile file = kvcapture::SerFile::fromBytes(bytes);
        const kvcapture::SerHeader& h = file.header();
        check(h.frameBytes > 0);
        check(kvcapture::SerWriter::c_headerSize + uint64_t{h.frames} * h.frameBytes <= size);
        if (h.frames > 0) {
            // The last frame's last byte is there (the sanitizer sees a read past the end).
            const uint8_t* last = file.frame(h.frames - 1);
            volatile uint8_t touch = last[h.frameBytes - 1];
            (void)touch;
            if (h.hasTrailer) {
                check(kvcapture::SerWriter::c_headerSize + uint64_t{h.frames} * (h.frameBytes + 8) <= size);
                check(file.frameTicks(h.frames - 1).has_value());
            }
        }
        // A header the writer makes for the format read reads back the same.
        if (h.colorId == static_cast<int32_t>(h.format.color) && h.frameBytes < (size_t{1} << 30)) {
            const std::vector<uint8_t> again =
                kvcapture::SerWriter::header(h.format, h.frames, h.localTicks, h.utcTicks);
            kvcapture::SerHeader back;
            const uint64_t fileSize = kvcapture::SerWriter::c_headerSize + uint64_t{h.frames} * h.frameBytes;
            check(kvcapture::SerHeader::parse(again.data(), again.size(), fileSize, back).empty());
            check(back.frames == h.frames && back.frameBytes == h.frameBytes && back.utcTicks == h.utcTicks);
        }
    } catch (const std::runtime_error&) {
        // Refused: what was wrong was named.
    }
    return 0;
}
