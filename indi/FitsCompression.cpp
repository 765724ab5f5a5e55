#include "FitsCompression.h"

#include <fitsio.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace kvindi {

namespace {

void check(int status, const std::string& what)
{
    if (status == 0)
        return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    throw std::runtime_error("FITS compression: " + what + ": " + text);
}

struct Closer {
    void operator()(fitsfile* file) const
    {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using File = std::unique_ptr<fitsfile, Closer>;

// The length of the FITS file at the start of `data` (`size` bytes or more):
// the end of its last HDU.
size_t fileLength(void* data, size_t size)
{
    int status = 0;
    fitsfile* raw = nullptr;
    fits_open_memfile(&raw, "packed.fits", READONLY, &data, &size, 0, nullptr, &status);
    check(status, "reading the compressed file back");
    File file(raw);
    LONGLONG end = 0;
    for (int hdu = 1;; ++hdu) {
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        if (fits_movabs_hdu(file.get(), hdu, nullptr, &status) != 0 ||
            fits_get_hduaddrll(file.get(), &headStart, &dataStart, &dataEnd, &status) != 0)
            break;
        end = dataEnd;
    }
    fits_clear_errmsg(); // past the last HDU
    if (end <= 0 || static_cast<size_t>(end) > size)
        throw std::runtime_error("FITS compression: the compressed file has no end");
    return static_cast<size_t>(end);
}

} // namespace

std::vector<unsigned char> FitsCompression::compress(const std::vector<unsigned char>& fits)
{
    // cfitsio reads the input in place; it never writes to a READONLY file.
    void* input = const_cast<unsigned char*>(fits.data());
    size_t inputSize = fits.size();
    int status = 0;
    fitsfile* raw = nullptr;
    fits_open_memfile(&raw, "image.fits", READONLY, &input, &inputSize, 0, nullptr, &status);
    check(status, "reading the file");
    File in(raw);

    // Grown by cfitsio with realloc, ours again once the file is closed.
    void* buffer = nullptr;
    size_t size = 0;
    struct Buffer {
        void*& data;
        ~Buffer() { std::free(data); }
    } owned{buffer};
    raw = nullptr;
    fits_create_memfile(&raw, &buffer, &size, fits.size() / 2 / 2880 * 2880 + 2880, std::realloc, &status);
    check(status, "creating the compressed file");
    File out(raw);
    fits_set_compression_type(out.get(), RICE_1, &status);
    check(status, "choosing the compression");

    int hdus = 0;
    fits_get_num_hdus(in.get(), &hdus, &status);
    check(status, "counting the HDUs");
    for (int hdu = 1; hdu <= hdus; ++hdu) {
        int type = 0;
        fits_movabs_hdu(in.get(), hdu, &type, &status);
        int axes = 0;
        if (type == IMAGE_HDU)
            fits_get_img_dim(in.get(), &axes, &status);
        check(status, "reading HDU " + std::to_string(hdu));
        if (type == IMAGE_HDU && axes > 0)
            fits_img_compress(in.get(), out.get(), &status);
        else
            fits_copy_hdu(in.get(), out.get(), 0, &status);
        check(status, "compressing HDU " + std::to_string(hdu));
    }
    // The tiles' heap is complete once the file is closed; the buffer is
    // larger than the file, which ends where its headers say.
    fits_close_file(out.release(), &status);
    check(status, "closing the compressed file");
    const size_t length = fileLength(buffer, size);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return std::vector<unsigned char>(bytes, bytes + length);
}

} // namespace kvindi
