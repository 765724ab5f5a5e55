#include "capture/FitsWriter.h"

#include "capture/AtomicFile.h"

#include <fitsio.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kvcapture {

namespace {

void check(int status, const std::string& what)
{
    if (status == 0)
        return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    char detail[FLEN_ERRMSG] = {};
    std::string messages;
    while (fits_read_errmsg(detail))
        messages += std::string(" ") + detail;
    throw std::runtime_error("FITS: " + what + ": " + text + messages);
}

// Keyword texts through cfitsio's char* interface.
char* chars(const std::string& text)
{
    return const_cast<char*>(text.c_str());
}

// Pieces of `escaped` (a value with its quotes doubled) of at most `room`
// characters, never splitting a doubled quote.
std::string takePiece(std::string& escaped, size_t room)
{
    size_t length = std::min(room, escaped.size());
    size_t quotes = 0;
    while (quotes < length && escaped[length - 1 - quotes] == '\'')
        ++quotes;
    if (quotes % 2 == 1 && length < escaped.size())
        --length;
    std::string piece = escaped.substr(0, length);
    escaped.erase(0, length);
    return piece;
}

// A long text under a HIERARCH name, as the long-string convention writes it
// (the value ends in '&' and goes on in CONTINUE cards); cfitsio's own writer
// leaves out the first '&' for such names.
void writeLongHierarch(fitsfile* file, const std::string& name, const std::string& text, int& status)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string head = "HIERARCH " + name + " = '";
    if (head.size() + 3 > 80) {
        status = BAD_KEYCHAR;
        return;
    }
    std::string card = head + takePiece(escaped, 80 - head.size() - 2);
    while (status == 0) {
        card += escaped.empty() ? "'" : "&'";
        fits_write_record(file, card.c_str(), &status);
        if (escaped.empty())
            break;
        card = "CONTINUE  '" + takePiece(escaped, 67);
    }
}

void writeKeyword(fitsfile* file, const FitsKeyword& k, bool& longStrings)
{
    int status = 0;
    // cfitsio writes a name longer than 8 characters, or one with characters
    // a standard name lacks, as HIERARCH NAME = value; names are read back in
    // upper case, so they are written so.
    std::string upperName = k.name;
    for (auto& c : upperName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char* name = chars(upperName);
    char* comment = k.comment.empty() ? nullptr : chars(k.comment);
    switch (k.type) {
    case FitsKeyword::Type::String:
        if (k.text.size() > 68 - (k.name.size() > 8 ? k.name.size() + 2 : 0)) {
            if (!longStrings) {
                fits_write_key_longwarn(file, &status);
                longStrings = true;
            }
            if (FitsKeyword::isStandardName(upperName))
                fits_write_key_longstr(file, name, chars(k.text), comment, &status);
            else
                writeLongHierarch(file, upperName, k.text, status);
        } else {
            fits_write_key_str(file, name, chars(k.text), comment, &status);
        }
        break;
    case FitsKeyword::Type::Integer: {
        LONGLONG value = k.integer;
        fits_write_key(file, TLONGLONG, name, &value, comment, &status);
        break;
    }
    case FitsKeyword::Type::Real:
        fits_write_key_dbl(file, name, k.floating, -12, comment, &status);
        break;
    case FitsKeyword::Type::Logical:
        fits_write_key_log(file, name, k.logical ? 1 : 0, comment, &status);
        break;
    }
    check(status, "keyword " + k.name);
}

struct Closer {
    void operator()(fitsfile* file) const
    {
        int status = 0;
        fits_close_file(file, &status);
    }
};

} // namespace

std::vector<unsigned char> FitsWriter::encode(const ImagePlanes& image, const FitsHeader& header)
{
    if (image.empty())
        throw std::runtime_error("FITS: the image holds no pixels");
    // cfitsio allocates and grows the buffer with realloc (a buffer handed
    // in with room already makes it lose track of the file's end when a
    // header grows); it is ours again once the file is closed. The growth
    // step holds the whole image, so the buffer is seldom moved.
    const size_t step = (image.planeSize() * image.layers * 2 / 2880 + 8) * 2880;
    void* buffer = nullptr;
    size_t size = 0;
    // Freed after the file is closed, on every way out.
    struct Buffer {
        void*& data;
        ~Buffer() { std::free(data); }
    } owned{buffer};
    int status = 0;
    fitsfile* raw = nullptr;
    fits_create_memfile(&raw, &buffer, &size, step, std::realloc, &status);
    check(status, "creating the file");
    std::unique_ptr<fitsfile, Closer> file(raw);
    for (uint32_t layer = 0; layer < image.layers; ++layer) {
        bool longStrings = false;
        long axes[2] = {static_cast<long>(image.width), static_cast<long>(image.height)};
        fits_create_img(file.get(), USHORT_IMG, 2, axes, &status);
        check(status, "creating the image");
        for (const auto& k : header.keywords(layer))
            writeKeyword(file.get(), k, longStrings);
        for (const auto& k : header.metadata)
            writeKeyword(file.get(), k, longStrings);
        // cfitsio's own DATE reads the clock through gmtime(), whose one buffer
        // other threads of the program (libindi's time stamps) use too.
        const std::string date = isoTime(std::chrono::system_clock::now(), 0);
        fits_write_key_str(file.get(), "DATE", date.c_str(), "file creation date (YYYY-MM-DDThh:mm:ss UT)", &status);
        fits_write_img(file.get(), TUSHORT, 1, static_cast<LONGLONG>(image.planeSize()),
                       const_cast<uint16_t*>(image.plane(layer)), &status);
        check(status, "writing the pixels");
    }
    fits_flush_file(file.get(), &status);
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(file.get(), &headStart, &dataStart, &dataEnd, &status);
    check(status, "finishing the file");
    fits_close_file(file.release(), &status);
    check(status, "closing the file");
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return std::vector<unsigned char>(bytes, bytes + dataEnd);
}

bool FitsWriter::write(const std::string& path, const ImagePlanes& image, const FitsHeader& header)
{
    const std::vector<unsigned char> bytes = encode(image, header);
    return AtomicFile::writeFile(path, bytes.data(), bytes.size());
}

} // namespace kvcapture
