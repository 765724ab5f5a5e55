#pragma once

#include <vector>

namespace kvindi {

// A FITS file made smaller the way INDI's clients unpack it (fpack's layout,
// sent as ".fits.fz"): an empty primary HDU, then every image HDU as a
// lossless Rice-compressed table of tiles with its own keywords.
class FitsCompression {
public:
    // Throws std::runtime_error with cfitsio's reason when the bytes are no
    // FITS file or cannot be compressed.
    static std::vector<unsigned char> compress(const std::vector<unsigned char>& fits);
};

} // namespace kvindi
