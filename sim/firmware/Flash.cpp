/*
 * Simulates a camera's flash chip as a row of sectors split into a golden partition and a user
 * partition that begins at firstUserSector. Sectors are allocated only when written, and an absent
 * sector reads as 0xFF, so an erased sector and an untouched one look the same. Erases mark the
 * chip busy until a computed time, and reads, writes and erases refuse while it lasts. Protection,
 * fault switches and the status format decide the codes returned. save and load keep the sectors
 * in a file between runs.
 */
#include "firmware/Flash.h"

#include <kvapi/kvapi_factory.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvsim {

namespace {

// Eight-byte header that load checks before the geometry words.
constexpr char c_fileMagic[8] = {'K', 'V', 'S', 'F', 'L', 'S', 'H', '1'};
constexpr uint32_t c_userAccessWrite = 0x3001A001; // type-1 write of one word to the user-access register
constexpr size_t c_identityWindow = 256;           // bytes after the sync word searched for it

// Writes the value little-endian, low byte first, matching getU32.
void putU32(std::ostream& out, uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

bool getU32(std::istream& in, uint32_t& value)
{
    unsigned char bytes[4] = {};
    if (!in.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    // The top byte is widened before shifting so that bytes of 0x80 and above do not shift into
    // the sign bit of a promoted int.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

// Reads four bytes as one big-endian word; the caller must leave at least four bytes after at.
uint32_t bigEndianAt(const std::vector<unsigned char>& bytes, size_t at)
{
    return (static_cast<uint32_t>(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

// What a camera leaves the factory with: the sync word's lead-in, a user-access
// word carrying the revision, and some configuration bytes.
std::vector<unsigned char> factoryImage(uint16_t revision)
{
    // The twenty-byte head ends with the revision, high byte first, so userImageRevision finds it
    // in the word after c_userAccessWrite at offset 12; the 492 filler bytes bring the image to
    // 512 bytes.
    std::vector<unsigned char> image = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66, 0x20, 0x00, 0x00, 0x00,
                                        0x30, 0x01, 0xA0, 0x01, 0x00, 0x00,
                                        static_cast<unsigned char>(revision >> 8), static_cast<unsigned char>(revision)};
    for (unsigned i = 0; i < 492; ++i)
        image.push_back(static_cast<unsigned char>(i * 7 + 3));
    return image;
}

} // namespace

Flash::Geometry Flash::geometryOf(kv::ICamera::Model model)
{
    Geometry geometry;
    // Partition size and sector count come from the library's per-model constants; load rejects
    // files whose values differ.
    geometry.partitionBytes = static_cast<uint32_t>(kv::Constants::getFlashMemBytes(model));
    geometry.sectors = static_cast<uint32_t>(kv::Constants::getFlashSectors(model));
    return geometry;
}

Flash::Flash(kv::ICamera::Model model, const FlashConfig& config, uint16_t firmwareRevision)
    : m_geometry(geometryOf(model)), m_config(config), m_sectors(m_geometry.sectors)
{
    // The same image goes into both partitions through store, which ignores protection and the
    // bit-clearing rule of write.
    const std::vector<unsigned char> image = factoryImage(firmwareRevision);
    store(0, image.data(), image.size());
    store(m_geometry.userStart(), image.data(), image.size());
}

bool Flash::busy(TimePoint now) const
{
    return now < m_busyUntil;
}

kv::EStatusCode Flash::readStatus(TimePoint now, uint8_t& status) const
{
    // In the enumerated format a busy chip gives no status at all, only DeviceBusy.
    if (m_config.statusFormat == FlashStatusFormat::Enumerated) {
        if (busy(now))
            return kv::DeviceBusy;
        status = m_protected ? c_protected : c_unprotected;
        return kv::Success;
    }
    // The chip's status register can be read during an erase: that is how its end is seen.
    status = static_cast<uint8_t>((busy(now) ? c_registerBusy : 0) | (m_protected ? c_registerProtection : 0));
    return kv::Success;
}

kv::EStatusCode Flash::writeStatus(uint8_t value, TimePoint now, uint8_t& status)
{
    if (value != c_protected && value != c_unprotected)
        return kv::InvalidParameter;
    if (busy(now))
        return kv::DeviceBusy;
    const bool protect = value == c_protected;
    // A fault can make the chip accept the command yet keep its old protection, and the returned
    // status then shows the unchanged state.
    if (!(protect ? m_faults.ignoreProtect : m_faults.ignoreUnprotect))
        m_protected = protect;
    return readStatus(now, status);
}

void Flash::eraseRange(uint32_t firstSector, uint32_t count, TimePoint now)
{
    for (uint32_t i = 0; i < count; ++i)
        m_sectors[firstSector + i].reset();
    // The product is formed in 64 bits so large counts cannot overflow; for example 3000 µs per
    // sector over 10 sectors keeps the chip busy for 30 ms. A hanging erase stays busy forever.
    m_busyUntil = m_faults.eraseHangs
                      ? TimePoint::max()
                      : now + std::chrono::microseconds(uint64_t{m_config.sectorEraseMicroseconds} * count);
}

kv::EStatusCode Flash::eraseSector(uint32_t sector, TimePoint now)
{
    if (busy(now))
        return kv::DeviceBusy;
    // Busy is checked first, then the range, then protection, so a busy chip reports DeviceBusy
    // even for a golden sector.
    if (sector >= m_geometry.sectors || sector < m_geometry.firstUserSector())
        return kv::InvalidParameter; // outside the flash, or the golden partition
    if (m_protected)
        return kv::DeviceError;
    eraseRange(sector, 1, now);
    return kv::Success;
}

kv::EStatusCode Flash::erasePartition(TimePoint now)
{
    if (busy(now))
        return kv::DeviceBusy;
    if (m_protected)
        return kv::DeviceError;
    // Covers every sector from the first user sector to the end, with busy time scaled by that
    // count.
    eraseRange(m_geometry.firstUserSector(), m_geometry.sectors - m_geometry.firstUserSector(), now);
    return kv::Success;
}

bool Flash::inUserPartition(uint32_t address, size_t length) const
{
    // Subtracting from the total, rather than adding to address, keeps address plus length from
    // overflowing.
    return address >= m_geometry.userStart() && length <= m_geometry.totalBytes() - address;
}

kv::EStatusCode Flash::write(uint32_t address, const unsigned char* data, size_t length, TimePoint now)
{
    if (busy(now))
        return kv::DeviceBusy;
    if (!inUserPartition(address, length))
        return kv::InvalidParameter;
    if (m_protected)
        return kv::DeviceError;
    const uint32_t sectorBytes = m_geometry.sectorBytes();
    for (size_t i = 0; i < length; ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        Sector& sector = sectorFor(at / sectorBytes);
        // A write only clears bits.
        sector[at % sectorBytes] &= data[i];
    }
    return kv::Success;
}

kv::EStatusCode Flash::read(uint32_t address, size_t length, TimePoint now, std::vector<unsigned char>& out)
{
    if (busy(now))
        return kv::DeviceBusy;
    if (address >= m_geometry.totalBytes() || length > m_geometry.totalBytes() - address)
        return kv::InvalidParameter;
    out = bytes(address, length);
    // The fault flips one byte inside the requested range: with corruptReadAt at 100, a read of 8
    // bytes from 96 inverts out[4]. It then clears unless corruptAlways is set.
    if (m_faults.corruptReadAt && *m_faults.corruptReadAt >= address && *m_faults.corruptReadAt - address < length) {
        out[*m_faults.corruptReadAt - address] ^= 0xFF;
        if (!m_faults.corruptAlways)
            m_faults.corruptReadAt.reset();
    }
    return kv::Success;
}

unsigned char Flash::byteAt(uint32_t address) const
{
    const uint32_t sectorBytes = m_geometry.sectorBytes();
    const auto& sector = m_sectors[address / sectorBytes];
    // An absent sector stands for erased flash.
    return sector ? (*sector)[address % sectorBytes] : 0xFF;
}

Flash::Sector& Flash::sectorFor(uint32_t sector)
{
    auto& stored = m_sectors[sector];
    if (!stored)
        stored = std::make_unique<Sector>(m_geometry.sectorBytes(), 0xFF);
    return *stored;
}

// Unlike read, this clamps a range that runs past the end instead of refusing it, and gives an
// empty vector for an address beyond the flash.
std::vector<unsigned char> Flash::bytes(uint32_t address, size_t length) const
{
    std::vector<unsigned char> out;
    if (address >= m_geometry.totalBytes())
        return out;
    length = std::min<size_t>(length, m_geometry.totalBytes() - address);
    out.resize(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = byteAt(address + static_cast<uint32_t>(i));
    return out;
}

void Flash::store(uint32_t address, const unsigned char* data, size_t length)
{
    if (address >= m_geometry.totalBytes())
        return;
    length = std::min<size_t>(length, m_geometry.totalBytes() - address);
    const uint32_t sectorBytes = m_geometry.sectorBytes();
    for (size_t i = 0; i < length; ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        sectorFor(at / sectorBytes)[at % sectorBytes] = data[i];
    }
}

std::optional<uint16_t> Flash::userImageRevision() const
{
    // Reads 264 bytes from the user partition; a short read or a sync word missing at offset 4, as
    // after an erase, means no whole image.
    const std::vector<unsigned char> head = bytes(m_geometry.userStart(), 8 + c_identityWindow);
    if (head.size() < 8 + c_identityWindow || bigEndianAt(head, 4) != kv::Constants::fpga_sync_word)
        return std::nullopt;
    // Scans aligned words from offset 8; the bound keeps the following word inside the window, and
    // only its low sixteen bits are kept.
    for (size_t at = 8; at + 8 <= head.size(); at += 4) {
        if (bigEndianAt(head, at) == c_userAccessWrite)
            return static_cast<uint16_t>(bigEndianAt(head, at + 4));
    }
    return std::nullopt;
}

void Flash::save(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write the flash file " + path);
    out.write(c_fileMagic, sizeof(c_fileMagic));
    putU32(out, m_geometry.partitionBytes);
    putU32(out, m_geometry.sectors);
    // Only allocated sectors are written, each as its index followed by its full bytes, so erased
    // sectors take no space.
    for (uint32_t i = 0; i < m_sectors.size(); ++i) {
        if (!m_sectors[i])
            continue;
        putU32(out, i);
        out.write(reinterpret_cast<const char*>(m_sectors[i]->data()), static_cast<std::streamsize>(m_sectors[i]->size()));
    }
    // Flushing surfaces write errors that the earlier writes leave in the stream state.
    if (!out.flush())
        throw std::runtime_error("cannot write the flash file " + path);
}

void Flash::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the flash file " + path);
    char magic[sizeof(c_fileMagic)] = {};
    uint32_t partitionBytes = 0;
    uint32_t sectors = 0;
    if (!in.read(magic, sizeof(magic)) || std::memcmp(magic, c_fileMagic, sizeof(magic)) != 0 ||
        !getU32(in, partitionBytes) || !getU32(in, sectors))
        throw std::runtime_error(path + " is not a flash file");
    if (partitionBytes != m_geometry.partitionBytes || sectors != m_geometry.sectors)
        throw std::runtime_error(path + " holds the flash of another camera model");
    // Sectors are gathered apart and swapped in only after the whole file parses, so a throw
    // leaves the current contents untouched; sectors the file omits read as 0xFF.
    std::vector<std::unique_ptr<Sector>> loaded(m_geometry.sectors);
    uint32_t index = 0;
    // The loop ends when no further index can be read; a partial index also ends it without an
    // error.
    while (getU32(in, index)) {
        if (index >= loaded.size())
            throw std::runtime_error(path + " names a sector outside the flash");
        auto sector = std::make_unique<Sector>(m_geometry.sectorBytes());
        if (!in.read(reinterpret_cast<char*>(sector->data()), static_cast<std::streamsize>(sector->size())))
            throw std::runtime_error(path + " ends inside a sector");
        loaded[index] = std::move(sector);
    }
    m_sectors = std::move(loaded);
}

} // namespace kvsim
