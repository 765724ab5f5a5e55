#pragma once

#include "capture/FitsHeader.h"
#include "capture/ImagePlanes.h"

#include <string>
#include <vector>

namespace kvcapture {

// A camera image as a FITS file: 16-bit unsigned pixels the standard way
// (BITPIX 16, BZERO 32768), rows in the camera's order (ROWORDER says which),
// the header's keywords, and one HDU per gain layer: the first layer in the
// primary HDU, each further one in an IMAGE extension (EXTNAME LAYERn) with
// the same keywords and its own gain and exposure. Names that are no standard
// keyword are written with the HIERARCH convention, long texts with CONTINUE.
class FitsWriter {
public:
    // The whole file, in memory (a driver sends it as it is); throws
    // std::runtime_error with cfitsio's reason when it cannot be made.
    static std::vector<unsigned char> encode(const ImagePlanes& image, const FitsHeader& header);

    // Writes the file under `path` through a temporary name (AtomicFile);
    // false when a file of that name exists, which is left alone.
    static bool write(const std::string& path, const ImagePlanes& image, const FitsHeader& header);
};

} // namespace kvcapture
