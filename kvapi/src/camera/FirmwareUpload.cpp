#include "camera/FirmwareUpload.h"

#include "camera/Camera.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kv {

namespace {

using ConfigStatus = Factory::IFactoryCamera::ConfigStatus;

constexpr size_t c_leadingBytes = 8;
constexpr size_t c_errorTextLength = 255;

// The failure of a step; the upload ends with its text.
[[noreturn]] void failWith(const std::string& text)
{
    throw std::runtime_error(text);
}

} // namespace

FirmwareUpload::Geometry FirmwareUpload::Geometry::of(ICamera::Model model)
{
    Geometry geometry;
    geometry.partitionBytes = static_cast<uint32_t>(Constants::getFlashMemBytes(model));
    geometry.sectors = static_cast<uint32_t>(Constants::getFlashSectors(model));
    geometry.startAddress = geometry.partitionBytes;
    geometry.firstUserSector = geometry.sectors / 2;
    geometry.wholePartitionErase = isIMXPlatform(model);
    geometry.blockBytes = geometry.wholePartitionErase ? 4096 : static_cast<uint32_t>(Constants::fpga_max_block_xfer);
    return geometry;
}

FirmwareUpload::FlashState FirmwareUpload::interpret(uint8_t status)
{
    FlashState state;
    if (status == Factory::IFactoryCamera::FlashProtected) {
        state.locked = true;
        return state;
    }
    if (status == Factory::IFactoryCamera::FlashUnprotected) {
        state.unlocked = true;
        return state;
    }
    const uint8_t protection = status & Factory::IFactoryCamera::c_flashBitProtectionMask;
    state.busy = (status & Factory::IFactoryCamera::c_flashBusyMask) != 0;
    state.locked = protection == Factory::IFactoryCamera::c_flashBitProtectionMask;
    state.unlocked = protection == 0;
    return state;
}

FirmwareUpload::FirmwareUpload(Camera& camera, Promise& promise, std::string path, const Limits& limits,
                               const std::atomic<bool>& stop)
    : m_camera(camera), m_promise(promise), m_path(std::move(path)), m_limits(limits), m_stop(stop)
{
}

FirmwareUpload::Exchange FirmwareUpload::settle(IPromisePtr promise)
{
    Exchange exchange;
    if (promise == nullptr)
        return exchange;
    exchange.status = promise->wait();
    exchange.code = promise->getAPIStatusCode();
    char text[c_errorTextLength] = {};
    size_t length = sizeof(text);
    promise->getLastError(text, length);
    exchange.error.assign(text, length);
    promise->release();
    answered(exchange);
    return exchange;
}

void FirmwareUpload::answered(const Exchange& exchange)
{
    // A camera that answered, even with a refusal, is alive; a time-out is not progress.
    if (exchange.status == IPromise::Complete || exchange.code != InvalidStatus)
        m_promise.update();
}

void FirmwareUpload::checkStop()
{
    if (m_stop.load())
        failWith("Firmware upload stopped: the camera is being closed.");
}

void FirmwareUpload::pause(milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (!m_stop.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            m_limits.pollInterval, until - std::chrono::steady_clock::now()));
}

void FirmwareUpload::progress(const std::string& text)
{
    m_camera.setFPGAWorkerStatus(text);
}

bool FirmwareUpload::readStatus(uint8_t& status)
{
    const Exchange exchange = settle(m_camera.execConfigCommand(flashReadStatus, 0));
    if (exchange.status != IPromise::Complete)
        return false;
    status = static_cast<uint8_t>(m_camera.getConfigStatus());
    return true;
}

void FirmwareUpload::writeStatus(ConfigStatus value, const char* failure)
{
    m_touchedProtection = true;
    const Exchange exchange = settle(m_camera.execConfigCommand(flashWriteStatus, static_cast<uint8_t>(value)));
    if (exchange.status != IPromise::Complete)
        failWith(failure);
}

bool FirmwareUpload::waitForProtection(bool locked)
{
    const auto deadline = std::chrono::steady_clock::now() + m_limits.protectionWait;
    for (;;) {
        uint8_t status = 0;
        if (!readStatus(status))
            failWith("unable to read flash status");
        const FlashState state = interpret(status);
        if (locked ? state.locked : state.unlocked)
            return true;
        if (std::chrono::steady_clock::now() >= deadline || m_stop.load())
            return false;
        pause(m_limits.pollInterval);
    }
}

void FirmwareUpload::waitForReady(milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        checkStop();
        const Exchange exchange = settle(m_camera.execConfigCommand(flashReadStatus, 0));
        bool busy = false;
        if (exchange.status == IPromise::Complete) {
            busy = interpret(static_cast<uint8_t>(m_camera.getConfigStatus())).busy;
        } else if (exchange.code == DeviceBusy) {
            // A camera that reports the protection values refuses every request while it erases.
            busy = true;
        } else {
            failWith("Could not read flash status");
        }
        if (!busy)
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            failWith("The flash did not become ready within " + std::to_string(budget.count()) + " ms");
        pause(m_limits.pollInterval);
    }
}

void FirmwareUpload::unlock()
{
    for (int attempt = 0; attempt < m_limits.unlockAttempts; ++attempt) {
        checkStop();
        writeStatus(Factory::IFactoryCamera::FlashUnprotected, "Failed to unlock flash: Comm failure");
        if (waitForProtection(false))
            return;
    }
    failWith("Failed to unlock flash for writing. Aborting firmware upload to prevent corruption.");
}

bool FirmwareUpload::lock(std::string& failure)
{
    try {
        const Exchange exchange =
            settle(m_camera.execConfigCommand(flashWriteStatus, Factory::IFactoryCamera::FlashProtected));
        if (exchange.status != IPromise::Complete) {
            failure = "Failed to lock flash: Comm failure";
            return false;
        }
        if (!waitForProtection(true)) {
            failure = "the flash did not report itself locked";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        return false;
    }
}

void FirmwareUpload::erase()
{
    const milliseconds perSector = m_limits.readyPerSector;
    if (m_geometry.wholePartitionErase) {
        progress("Bulk Erasing Flash...");
        waitForReady(m_limits.readyBase);
        const Exchange exchange = settle(m_camera.execConfigCommand(flashErasePartition, 0));
        if (exchange.status != IPromise::Complete)
            failWith("Could not erase user partition");
        pause(m_limits.partitionErasePause);
        m_promise.update();
        waitForReady(m_limits.readyBase + perSector * (m_geometry.sectors - m_geometry.firstUserSector));
        return;
    }
    progress("Erasing Flash Sectors...");
    waitForReady(m_limits.readyBase);
    for (uint32_t sector = m_geometry.firstUserSector; sector < m_geometry.sectors; ++sector) {
        const Exchange exchange = settle(m_camera.execConfigCommand(flashSectorErase, static_cast<uint8_t>(sector)));
        if (exchange.status != IPromise::Complete)
            failWith("Failed to erase sector " + std::to_string(sector) + "/" + std::to_string(m_geometry.sectors));
        // Every sector, the last one too, is erased before anything else is asked of the flash.
        waitForReady(m_limits.readyBase + perSector);
    }
}

void FirmwareUpload::write(const unsigned char* data, size_t length, uint32_t address)
{
    checkStop();
    std::vector<unsigned char> block(data, data + length);
    const Exchange exchange = settle(m_camera.setConfigData(address, block.data(), block.size()));
    if (exchange.status != IPromise::Complete)
        failWith("Upload failed - flash corrupted");
}

void FirmwareUpload::verify(uint32_t address, const unsigned char* data, size_t length)
{
    ConfigData::Query query;
    query.address = address;
    query.dataLength = static_cast<uint32_t>(length);
    const Exchange exchange = settle(m_camera.queryConfigDataDownload(query));
    if (exchange.status != IPromise::Complete)
        failWith("Failed to retrieve FPGA chunk from camera for validation");
    std::vector<unsigned char> readBack;
    if (!m_camera.copyConfigDataReadBack(length, readBack) || std::memcmp(readBack.data(), data, length) != 0)
        failWith("Validation failed - flash corrupted");
}

void FirmwareUpload::writeImage(const FirmwareData& image)
{
    const unsigned char* bytes = image.data.data() + image.offset;
    const size_t total = image.length - image.offset;
    m_total = total;
    uint32_t address = m_geometry.startAddress;
    size_t position = 0;
    while (position < total) {
        const size_t size = std::min<size_t>(m_geometry.blockBytes, total - position);
        std::vector<unsigned char> block(bytes + position, bytes + position + size);
        if (position == 0) {
            // The leading eight bytes stay erased until the rest is in place: a
            // camera never starts from a half-written image.
            std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(size, c_leadingBytes)), 0xFF);
        }
        write(block.data(), size, address);
        verify(address, block.data(), size);
        position += size;
        address += static_cast<uint32_t>(size);
        m_written = position;
        progress("Writing bitstream to FPGA: " + std::to_string(m_written) + " of " + std::to_string(m_total) +
                 " bytes written and verified");
    }
}

void FirmwareUpload::finalize(const FirmwareData& image)
{
    const unsigned char* leading = image.data.data() + image.offset;
    write(leading, c_leadingBytes, m_geometry.startAddress);
    verify(m_geometry.startAddress, leading, c_leadingBytes);
}

std::string FirmwareUpload::run()
{
    std::string failure;
    try {
        progress("Firmware upload worker started successfully...");
        m_model = m_camera.getInfo().model;
        m_geometry = Geometry::of(m_model);

        progress("Retrieving FPGA bitstream");
        const FirmwareData image = firmware::readBitstreamFile(m_path, m_geometry.partitionBytes);
        const std::string wrongModel =
            firmware::modelMismatch(firmware::userIdToCameraModel(image.userId), m_model);
        if (!wrongModel.empty())
            failWith(wrongModel);
        if (!firmware::bitstreamMatchesTargetPlatform(
                m_model, m_camera.getCameraOption(Factory::IFactoryCamera::eCameraOptionPlatform), image.fpgaPart))
            failWith(firmware::platformMismatch(image.fpgaPart));

        unlock();
        progress("Erasing flash sectors...");
        erase();
        progress("Writing bitstream to FPGA");
        writeImage(image);
        progress("Finalizing Firmware Update");
        finalize(image);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Firmware upload failed on an unexpected error";
    }
    // Every way out after the protection was touched locks the flash again, and says whether it did.
    if (m_touchedProtection) {
        std::string lockFailure;
        const bool locked = lock(lockFailure);
        if (failure.empty() && !locked)
            failure = "Firmware upload completed, but failed to lock flash after writing (" + lockFailure +
                      "). Reboot ASAP.";
        else if (!failure.empty())
            failure += locked ? " (the flash was locked again)"
                              : " (the flash could not be locked again: " + lockFailure + ")";
    }
    progress(failure.empty() ? "Firmware upload completed successfully." : "Firmware upload failed: " + failure);
    return failure;
}

} // namespace kv
