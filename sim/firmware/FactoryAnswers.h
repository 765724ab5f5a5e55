#pragma once

#include <array>
#include <cstdint>

#include <kvapi/kvapi_factory.h>

#include "firmware/CameraConfig.h"
#include "firmware/Clock.h"
#include "firmware/Flash.h"

namespace kvsim {

class Firmware;
struct Outcome;
struct RequestFrame;

// The factory answers: the configuration flash (its control commands and the
// transfers of the firmware upload), the memory words and memory
// configuration, the serial number, and the internal commands that guard the
// writes. What they keep is what a camera keeps in flash and EEPROM, but for
// the unlocked internal commands.
class FactoryAnswers {
public:
    // Holds the firmware it belongs to, which owns it, and that firmware's
    // configuration, whose serial number and firmware revision it changes;
    // owns neither.
    FactoryAnswers(Firmware& firmware, CameraConfig& config);
    FactoryAnswers(const FactoryAnswers&) = delete;
    FactoryAnswers& operator=(const FactoryAnswers&) = delete;

    // ConfigControl, ConfigControlExt.
    Outcome answerFlash(const RequestFrame& request, TimePoint now);
    // ConfigDataUpload, BulkUpload, ConfigDataDownload, ConfigDataDownloadExt.
    Outcome answerFlashTransfer(const RequestFrame& request, TimePoint now);
    // ReadMemoryWord, WriteMemoryWord, ReadMemoryConfig, WriteMemoryConfig,
    // SetSerialNumber, UnlockSpecialCommands.
    Outcome answerFactory(const RequestFrame& request);

    Flash& flash() { return m_flash; }
    bool internalCommandsUnlocked() const { return m_internalUnlocked; }
    uint16_t memoryWord(uint8_t address) const { return m_memoryWords[address]; }
    const kv::MemoryConfig::Payload& memoryConfig() const { return m_memoryConfig; }
    // The camera runs what its user partition holds: its firmware revision
    // follows the image there, when the partition holds a whole one.
    void adoptFlashImage();
    // Power off and on: the internal commands are locked again.
    void powerCycle() { m_internalUnlocked = false; }

private:
    Firmware& m_firmware;
    CameraConfig& m_config;
    Flash m_flash;
    bool m_internalUnlocked = false;
    std::array<uint16_t, 256> m_memoryWords{};
    kv::MemoryConfig::Payload m_memoryConfig;
};

} // namespace kvsim
