#pragma once

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "camera/FirmwareData.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

class Camera;
class Promise;

// One firmware upload, run on the camera's upload worker: checks the file
// against the camera, unlocks the flash, erases the user partition, writes
// every block and reads it back, writes the leading eight bytes last and reads
// them back, and locks the flash again on every way out. Every wait is bounded.
class FirmwareUpload {
public:
    using milliseconds = std::chrono::milliseconds;

    // How long the flash may take. The ready wait after an erase allows
    // `readyBase` plus `readyPerSector` for each sector being erased.
    struct Limits {
        milliseconds protectionWait{2000};
        milliseconds readyBase{2000};
        milliseconds readyPerSector{3000};
        milliseconds pollInterval{10};
        milliseconds partitionErasePause{1000};
        int unlockAttempts = 3;
    };

    // Where the flash partition is, for one camera model.
    struct Geometry {
        uint32_t partitionBytes = 0;
        uint32_t sectors = 0;
        uint32_t startAddress = 0;
        uint32_t firstUserSector = 0;
        uint32_t blockBytes = 0;
        bool wholePartitionErase = false;
        static Geometry of(ICamera::Model model);
    };

    // What a flash status byte says. The status bodies define two values,
    // FlashProtected (15) and FlashUnprotected (240), and those are read as
    // exactly that, never busy; any other byte is read as the flash chip's
    // status register (bit 0 busy, bits 2 to 4 all set locked, none set unlocked).
    struct FlashState {
        bool busy = false;
        bool locked = false;
        bool unlocked = false;
    };
    static FlashState interpret(uint8_t status);

    // `stop` asks the upload to end early (the camera is being destroyed).
    FirmwareUpload(Camera& camera, Promise& promise, std::string path, const Limits& limits,
                   const std::atomic<bool>& stop);

    // The whole upload; never throws. Returns the failure text, empty on success.
    std::string run();

private:
    struct Exchange {
        IPromise::Status status = IPromise::Error;
        EStatusCode code = InvalidStatus;
        std::string error;
    };
    Exchange settle(IPromisePtr promise);
    // An answered exchange is progress: the application's promise is kept alive.
    void answered(const Exchange& exchange);

    void checkStop();
    // Sleeps one poll interval, ended early by a stop.
    void pause(milliseconds time);
    bool readStatus(uint8_t& status);
    void writeStatus(Factory::IFactoryCamera::ConfigStatus value, const char* failure);
    // Polls until the protection is as wanted or the wait ends.
    bool waitForProtection(bool locked);
    // Polls until the flash is not busy; fails when `budget` passes first.
    void waitForReady(milliseconds budget);
    void unlock();
    bool lock(std::string& failure);
    void erase();
    void write(const unsigned char* data, size_t length, uint32_t address);
    void verify(uint32_t address, const unsigned char* data, size_t length);
    void writeImage(const FirmwareData& image);
    void finalize(const FirmwareData& image);
    void progress(const std::string& text);

    Camera& m_camera;
    Promise& m_promise;
    const std::string m_path;
    const Limits m_limits;
    const std::atomic<bool>& m_stop;
    ICamera::Model m_model = ICamera::Brisa;
    Geometry m_geometry;
    bool m_touchedProtection = false;
    size_t m_written = 0;
    size_t m_total = 0;
};

} // namespace kv
