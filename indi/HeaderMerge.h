#pragma once

#include "capture/FitsHeader.h"

#include <fitsio.h>

#include <vector>

namespace kvindi {

// The header of an image the driver sends: the keywords every program of this
// camera writes (kvcapture's FitsHeader), joined by the keywords only INDI
// knows (telescope, site, object, the client's own keywords). A name both
// have is written once, with the camera's value.
class HeaderMerge {
public:
    // The keywords of the current HDU of `file` that describe the
    // observation: structure (SIMPLE, BITPIX, NAXISn, BZERO, ...), comments,
    // history and per-image statistics are left out.
    static std::vector<kvcapture::FitsKeyword> read(fitsfile* file);

    // Adds to the header's extra keywords those of `other` whose name the
    // header does not have yet; returns how many were added.
    static size_t add(kvcapture::FitsHeader& header, const std::vector<kvcapture::FitsKeyword>& other);
};

} // namespace kvindi
