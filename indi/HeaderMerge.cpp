#include "HeaderMerge.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

namespace kvindi {

namespace {

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Keywords that belong to the file's layout or to one image's pixels, which
// the writer makes for each HDU itself.
bool structural(const std::string& name)
{
    static const std::set<std::string> c_names = {
        "SIMPLE", "BITPIX", "NAXIS", "EXTEND", "BZERO", "BSCALE", "PCOUNT", "GCOUNT", "XTENSION", "EXTNAME",
        "END", "COMMENT", "HISTORY", "DATE", "CONTINUE", "LONGSTRN", "DATAMIN", "DATAMAX", "CHECKSUM", "DATASUM"};
    if (c_names.count(name))
        return true;
    return name.rfind("NAXIS", 0) == 0;
}

// A value as cfitsio hands it out, without the quotes of a string.
std::string unquote(const std::string& value)
{
    if (value.size() < 2 || value.front() != '\'')
        return value;
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        text += value[i];
        if (value[i] == '\'' && value[i + 1] == '\'')
            ++i;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::vector<kvcapture::FitsKeyword> HeaderMerge::read(fitsfile* file)
{
    using K = kvcapture::FitsKeyword;
    std::vector<K> keywords;
    int status = 0;
    int count = 0;
    if (fits_get_hdrspace(file, &count, nullptr, &status) != 0)
        return keywords;
    for (int i = 1; i <= count; ++i) {
        char name[FLEN_KEYWORD] = {};
        char value[FLEN_VALUE] = {};
        char comment[FLEN_COMMENT] = {};
        status = 0;
        if (fits_read_keyn(file, i, name, value, comment, &status) != 0)
            continue;
        const std::string key = upper(name);
        if (key.empty() || structural(key) || value[0] == '\0')
            continue;
        char type = 'C';
        status = 0;
        if (fits_get_keytype(value, &type, &status) != 0)
            continue;
        switch (type) {
        case 'I':
            keywords.push_back(K::number(key, std::strtoll(value, nullptr, 10), comment));
            break;
        case 'F':
            keywords.push_back(K::real(key, std::strtod(value, nullptr), comment));
            break;
        case 'L':
            keywords.push_back(K::flag(key, value[0] == 'T', comment));
            break;
        default:
            keywords.push_back(K::string(key, unquote(value), comment));
            break;
        }
    }
    return keywords;
}

size_t HeaderMerge::add(kvcapture::FitsHeader& header, const std::vector<kvcapture::FitsKeyword>& other)
{
    std::set<std::string> taken;
    for (size_t layer = 0; layer < std::max<size_t>(header.layerCount(), 1); ++layer)
        for (const auto& k : header.keywords(layer))
            taken.insert(upper(k.name));
    for (const auto& k : header.metadata)
        taken.insert(upper(k.name));
    size_t added = 0;
    for (const auto& k : other) {
        const std::string name = upper(k.name);
        if (structural(name) || !taken.insert(name).second)
            continue;
        header.metadata.push_back(k);
        ++added;
    }
    return added;
}

} // namespace kvindi
