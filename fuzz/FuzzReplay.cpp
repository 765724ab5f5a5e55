// Runs a libFuzzer target without libFuzzer, with any compiler: every file
// named on the command line, or, without arguments, a fixed series of
// pseudo-random inputs. The test suite runs each target this way, so the
// targets keep building and keep running clean between fuzzing campaigns.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// As libFuzzer does, an empty input still comes with a valid pointer.
int runOne(const std::vector<uint8_t>& bytes)
{
    static const uint8_t c_none = 0;
    return LLVMFuzzerTestOneInput(bytes.empty() ? &c_none : bytes.data(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream file(argv[i], std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            runOne(bytes);
        }
        return 0;
    }
    constexpr int c_inputs = 400;
    std::mt19937 random(6363);
    for (int i = 0; i < c_inputs; ++i) {
        std::vector<uint8_t> bytes(random() % (i < c_inputs / 2 ? 64 : 1024));
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        runOne(bytes);
    }
    std::printf("%d inputs replayed\n", c_inputs);
    return 0;
}
