#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kvapi/kvapi.h>

#include "firmware/Clock.h"

namespace kvsim {

// How the camera reports its flash status byte: the two protection values the
// status bodies name (15 protected, 240 unprotected; a request during an erase
// is refused as busy), or the flash chip's own status register (bit 0 busy,
// bits 2 to 4 the block-protection bits, all set or all clear).
enum class FlashStatusFormat { Enumerated, Register };

struct FlashConfig {
    FlashStatusFormat statusFormat = FlashStatusFormat::Enumerated;
    // Time one sector takes to erase; a partition erase takes this per sector.
    uint32_t sectorEraseMicroseconds = 2000;
};

// What goes wrong with the flash. Everything off by default.
struct FlashFaults {
    // A read that covers this address returns that byte with its bits inverted:
    // on the next such read only, or on every one.
    std::optional<uint32_t> corruptReadAt;
    bool corruptAlways = false;
    // An erase that never finishes: the flash stays busy.
    bool eraseHangs = false;
    // Status writes that protect, or unprotect, are answered but change nothing.
    bool ignoreProtect = false;
    bool ignoreUnprotect = false;
};

// The camera's configuration flash, a NOR flash: an erase sets every bit of a
// sector, a write can only clear bits (writing over data that was not erased
// leaves the AND of both), and while an erase runs the flash is busy. The lower
// half is the golden partition, which the camera never lets anyone change; the
// upper half is the user partition the firmware upload writes. Sectors are
// stored only once written, so a large flash costs nothing until used.
class Flash {
public:
    struct Geometry {
        uint32_t partitionBytes = 0; // each of the two partitions
        uint32_t sectors = 0;        // of the whole flash
        uint32_t sectorBytes() const { return 2 * partitionBytes / sectors; }
        uint32_t totalBytes() const { return 2 * partitionBytes; }
        uint32_t userStart() const { return partitionBytes; }
        uint32_t firstUserSector() const { return sectors / 2; }
    };
    static Geometry geometryOf(kv::ICamera::Model model);

    // Both partitions hold a factory image of the given firmware revision.
    Flash(kv::ICamera::Model model, const FlashConfig& config, uint16_t firmwareRevision);

    const Geometry& geometry() const { return m_geometry; }
    FlashStatusFormat statusFormat() const { return m_config.statusFormat; }

    // Each returns the status the camera answers with; Success when carried out.
    kv::EStatusCode readStatus(TimePoint now, uint8_t& status) const;
    // `value` is 15 (protect) or 240 (unprotect); `status` is what a read gives afterwards.
    kv::EStatusCode writeStatus(uint8_t value, TimePoint now, uint8_t& status);
    kv::EStatusCode eraseSector(uint32_t sector, TimePoint now);
    kv::EStatusCode erasePartition(TimePoint now);
    kv::EStatusCode write(uint32_t address, const unsigned char* data, size_t length, TimePoint now);
    kv::EStatusCode read(uint32_t address, size_t length, TimePoint now, std::vector<unsigned char>& out);

    bool busy(TimePoint now) const;
    bool isProtected() const { return m_protected; }

    // The stored bytes, without faults or busy checks (inspection, tests).
    std::vector<unsigned char> bytes(uint32_t address, size_t length) const;
    // Writes without the NOR rule or any check (loading, test set-up).
    void store(uint32_t address, const unsigned char* data, size_t length);

    void setFaults(const FlashFaults& faults) { m_faults = faults; }
    const FlashFaults& faults() const { return m_faults; }

    // The firmware revision the image in the user partition carries: the value
    // its configuration writes to the user-access register (type-1 write packet
    // 0x3001A001 after the sync word); none when the partition holds no whole image.
    std::optional<uint16_t> userImageRevision() const;

    // The flash in a file: a short header and the sectors that are not erased.
    // std::runtime_error when the file cannot be written, read or is not a
    // flash of this geometry.
    void save(const std::string& path) const;
    void load(const std::string& path);

    static constexpr uint8_t c_protected = 0x0F;
    static constexpr uint8_t c_unprotected = 0xF0;
    static constexpr uint8_t c_registerBusy = 0x01;
    static constexpr uint8_t c_registerProtection = 0x1C;

private:
    using Sector = std::vector<unsigned char>;

    unsigned char byteAt(uint32_t address) const;
    Sector& sectorFor(uint32_t sector);
    void eraseRange(uint32_t firstSector, uint32_t count, TimePoint now);
    bool inUserPartition(uint32_t address, size_t length) const;

    Geometry m_geometry;
    FlashConfig m_config;
    FlashFaults m_faults;
    std::vector<std::unique_ptr<Sector>> m_sectors; // null: erased
    bool m_protected = true;
    TimePoint m_busyUntil{};
};

} // namespace kvsim
