// kvcam shows text that comes from the camera: every byte is possible. Its JSON
// must stay valid UTF-8 with every control character escaped, and its terminal
// text must hold no control character and no byte that is not UTF-8.

#include "kvcam/Json.h"
#include "kvcam/Report.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Well-formed UTF-8 throughout, and no code point for which `bad` holds.
template <typename Bad>
void requireClean(const std::string& text, Bad bad)
{
    for (size_t at = 0; at < text.size();) {
        const long codePoint = kvcam::nextCodePoint(text, at);
        if (codePoint < 0 || bad(codePoint))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string json = kvcam::Json(text).dump();
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        std::abort();
    requireClean(json, [](long c) { return kvcam::isControl(c) || c == 0x2028 || c == 0x2029; });
    // Inside the quotes, a quote or a backslash is always escaped.
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;
            if (i + 1 >= json.size())
                std::abort();
        } else if (json[i] == '"') {
            std::abort();
        }
    }

    requireClean(kvcam::printable(text), [](long c) { return kvcam::isControl(c); });
    return 0;
}
