/*
 * End-to-end tests of firmware upload, run through the gateway against simulated cameras. Each
 * test opens a simulated camera through the rig's open, writes a generated bitstream into the
 * temporary home and calls upload. It then settles the returned promise and checks the result by
 * reading the simulated flash, its protection flag and the request journal. configControls counts
 * erase commands in the journal and flashWrites decodes the writes from it. Table-driven tests
 * create a fresh camera per case because the gateway keeps the cameras it found by address.
 */
#include "FirmwareRig.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::BitstreamLayout;
using kvtest::SimCamera;
using kvtest::makeBitstream;
using kvtest::noSensor;
using kvtest::settle;

namespace {

using FirmwareUploadEndToEnd = kvtest::FirmwareRig;

// Used by tests that open one camera, or two together with c_second; neither lies in the
// 127.0.21.x range that caseAddress hands out, so the two kinds of test never share an address.
constexpr const char* c_address = "127.0.20.2";
constexpr const char* c_second = "127.0.20.3";

// A camera address of its own for each case of a table: the gateway keeps the
// cameras it found by address.
std::string caseAddress(size_t index)
{
    return "127.0.21." + std::to_string(10 + index);
}

kvsim::CameraConfig flashCamera(const std::string& preset, kvsim::FlashStatusFormat format)
{
    // The second argument is 23 for one preset and 30 for the others; the good-upload test expects
    // 77 after the upload, which differs from both, so an unchanged answer fails it.
    kvsim::CameraConfig config = noSensor(preset, preset == "Brisa" ? 23 : 30);
    config.flash.statusFormat = format;
    // 200 microseconds per sector keeps erasing short: the 16 sector erases of one upload take
    // about 3.2 ms.
    config.flash.sectorEraseMicroseconds = 200;
    return config;
}

// Builds the user id a bitstream carries for a model: a fixed prefix followed by the model's enum
// value in four upper-case hex digits.
std::string userIdFor(ICamera::Model model)
{
    char text[16];
    // For an enum value of 11 the suffix is "000B"; the 16-byte buffer holds the eight characters
    // and the terminator.
    std::snprintf(text, sizeof(text), "7CA5%04X", static_cast<unsigned>(model));
    return text;
}

// The flash holds the file's image at the partition start, erased bytes after it.
void expectImage(const kvsim::VirtualCamera& sim, const std::vector<unsigned char>& file, uint32_t start,
                 size_t checkedTail = 4096)
{
    // The bytes before this offset are the file's header, which is never stored; only the rest
    // must appear in flash.
    const size_t offset = kvtest::imageOffset(file);
    const std::vector<unsigned char> image(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
    // Reads the image plus checkedTail extra bytes, so a write that ran past the image end is
    // caught as a non-0xFF byte.
    const auto stored = sim.flashBytes(start, image.size() + checkedTail);
    ASSERT_EQ(stored.size(), image.size() + checkedTail);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), stored.begin())) << "the flash differs from the file";
    // ASSERT stops at the first unerased byte, so one bad tail yields one failure rather than
    // thousands.
    for (size_t i = image.size(); i < stored.size(); ++i) {
        ASSERT_EQ(stored[i], 0xFF) << "byte " << i << " after the image is not erased";
    }
}

// Counts ConfigControl requests in the journal that carry the given command; the journal is not
// cleared here, so the count covers everything since the last clear.
size_t configControls(kvsim::VirtualCamera& sim, ConfigControlCommand command)
{
    size_t count = 0;
    for (const auto& entry : sim.journal().entries(ConfigControl)) {
        // The command is the first byte of the request body, which starts at c_requestBodyOffset
        // in each journal entry.
        if (static_cast<uint8_t>(entry.bytes->data[kvtest::c_requestBodyOffset]) == command)
            ++count;
    }
    return count;
}

// start is the flash address where the image must land; sectorErases and partitionErases are the
// erase commands the upload is expected to send for that preset.
struct GoodCase {
    const char* preset;
    kvsim::FlashStatusFormat format;
    uint32_t start;
    size_t sectorErases;
    size_t partitionErases;
};

} // namespace

TEST_F(FirmwareUploadEndToEnd, AGoodUploadWritesTheFileExactlyWithItsLeadingBytesLastAndLocksTheFlash)
{
    // Each preset is tried with both flash status formats; one preset is erased sector by sector,
    // the other with a single partition erase.
    const GoodCase cases[] = {
        {"Brisa", kvsim::FlashStatusFormat::Enumerated, 0x100000, 16, 0},
        {"Brisa", kvsim::FlashStatusFormat::Register, 0x100000, 16, 0},
        {"BrisaBC455", kvsim::FlashStatusFormat::Enumerated, 0x1000000, 0, 1},
        {"BrisaBC455", kvsim::FlashStatusFormat::Register, 0x1000000, 0, 1},
    };
    size_t index = 0;
    for (const GoodCase& c : cases) {
        const std::string address = caseAddress(index++);
        SCOPED_TRACE(std::string(c.preset) + (c.format == kvsim::FlashStatusFormat::Register ? " register" : " enumerated"));
        SimCamera sim(flashCamera(c.preset, c.format), address);
        Camera* camera = open(address.c_str());
        ASSERT_NE(camera, nullptr);
        BitstreamLayout layout;
        // The partition start tells the two presets apart, so it selects the user id and FPGA part
        // that the camera will accept.
        layout.userId = c.start == 0x100000 ? userIdFor(ICamera::Brisa) : userIdFor(ICamera::BrisaBC455);
        layout.part = c.start == 0x100000 ? "xc7a50t" : "xcku3p-ffva676";
        layout.revision = 77;
        layout.payloadBytes = 10000;
        const std::vector<unsigned char> bytes = makeBitstream(layout);
        const std::string path = file("good.bit", bytes);
        // Clearing after open leaves only the upload's requests in the journal, so the erase,
        // write and read counts below start from zero.
        sim.camera->journal().clear();

        std::string error;
        EXPECT_EQ(settle(camera->upload(path.c_str()), &error), IPromise::Complete) << error;
        // An empty worker status after settling means no progress text was left behind.
        EXPECT_STREQ(camera->getFPGAWorkerStatus(), "");
        expectImage(*sim.camera, bytes, c.start);
        EXPECT_TRUE(sim.camera->flashProtected());
        EXPECT_EQ(configControls(*sim.camera, flashSectorErase), c.sectorErases);
        EXPECT_EQ(configControls(*sim.camera, flashErasePartition), c.partitionErases);

        // Every block went out once; the last write is the leading eight bytes, at the start.
        const auto writes = kvtest::flashWrites(*sim.camera);
        // Two writes are required because the checks below treat the first and last writes as
        // different blocks.
        ASSERT_GE(writes.size(), 2u);
        const size_t offset = kvtest::imageOffset(bytes);
        const std::vector<unsigned char> leading(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + 8));
        EXPECT_EQ(writes.back().address, c.start);
        EXPECT_EQ(writes.back().data, leading);
        EXPECT_EQ(writes.front().address, c.start);
        // The first write also targets the start, but its leading eight bytes are sent as 0xFF;
        // they stay erased until the final write.
        EXPECT_EQ(std::vector<unsigned char>(writes.front().data.begin(), writes.front().data.begin() + 8),
                  std::vector<unsigned char>(8, 0xFF));
        // Every write was read back.
        const size_t reads = sim.camera->journal().count(ConfigDataDownload) +
                             sim.camera->journal().count(ConfigDataDownloadExt);
        // Every write has a matching read-back, through either download request type.
        EXPECT_EQ(reads, writes.size());

        // The camera now runs the new firmware.
        ASSERT_EQ(settle(camera->queryInfo()), IPromise::Complete);
        EXPECT_EQ(camera->getInfo().firmwareRevision, 77u);
    }
}

// error is the full expected text; the check compares it only up to 254 characters.
struct RefusalCase {
    const char* name;
    const char* preset;
    std::vector<unsigned char> bytes;
    std::string error;
};

TEST_F(FirmwareUploadEndToEnd, AFileThatDoesNotFitIsRefusedWithItsTextBeforeAnythingIsErased)
{
    const std::string page = "https://www.kvcameras.example/support/firmware";
    const auto brisaFile = [](BitstreamLayout layout) {
        if (layout.userId == "7CA50000" && layout.fieldA.empty())
            layout.userId = "7CA50000";
        return makeBitstream(layout);
    };
    BitstreamLayout vireo;
    vireo.userId = userIdFor(ICamera::Vireo);
    BitstreamLayout bc461;
    // Written literally rather than through userIdFor; its case expects the text for an
    // unidentified model.
    bc461.userId = "7CA5000B";
    bc461.part = "xcku3p";
    BitstreamLayout artix;
    artix.userId = userIdFor(ICamera::BrisaBC455);
    artix.part = "xcau20p";
    // The tools' default user id names no camera model: such a file is a Brisa file.
    BitstreamLayout noUserId;
    noUserId.userId = "0XFFFFFFFF";
    BitstreamLayout notHex;
    notHex.userId = "7CA5000G";
    BitstreamLayout cmos;
    cmos.userId = userIdFor(ICamera::BrisaCMOS);
    // Bytes between fields c and d, so that d begins at byte 128.
    BitstreamLayout late;
    // A layout without a gap puts field d at byte 84; 44 gap bytes move it to byte 128, past the
    // header.
    late.gapBeforeD = 128 - 84; // field d would begin at 84
    // Field a running past the header's 128 bytes.
    BitstreamLayout cutShort;
    // The prefix is 22 characters, so with 110 more field a holds 132 characters and runs past the
    // 128-byte header.
    cutShort.fieldA = "kvtop;UserID=7CA50000;" + std::string(110, 'x');
    // A valid header followed by 500 bytes of 0x11 gives a file with no sync word.
    std::vector<unsigned char> noSync = kvtest::bitstreamHeader(BitstreamLayout());
    noSync.resize(noSync.size() + 500, 0x11);
    std::vector<unsigned char> tooLarge = makeBitstream(BitstreamLayout());
    // 0x100001 is 1048577 bytes, one more than the 1048576 that the expected text names as the
    // limit.
    tooLarge.resize(0x100001, 0x22);
    std::vector<unsigned char> exactly = makeBitstream(BitstreamLayout());
    // Exactly 1048576 bytes, the limit itself, which must be accepted.
    exactly.resize(0x100000, 0x22);

    const RefusalCase cases[] = {
        {"file for Vireo", "Brisa", makeBitstream(vireo),
         "This firmware file is for Vireo branded cameras only. Please go to " + page +
             " and get the correct firmware version for your camera."},
        {"file with the tools' default user id on Vireo", "Vireo", makeBitstream(noUserId),
         "This firmware file is for Brisa branded cameras only. Please go to " + page +
             " and get the correct firmware version for your camera."},
        {"file naming model 11", "BrisaBC461", makeBitstream(bc461),
         "We were unable to identify the camera model for this firmware file. Please verify you've got the right "
         "firmware file for your camera from " + page + " before proceeding."},
        {"file for BrisaCMOS", "Brisa", makeBitstream(cmos),
         "This firmware file is for BrisaCMOS 4040 branded cameras only. Please go to " + page +
             " and get the correct firmware version for your camera."},
        {"other platform", "BrisaBC455", makeBitstream(artix),
         "This firmware file is for a different FPGA platform (xcau20p) than the one in your camera. Please verify "
         "you've got the right firmware file for your camera from " + page + " before proceeding."},
        {"model id not hexadecimal", "Brisa", brisaFile(notHex),
         "Invalid firmware file - the camera model in its user id is not hexadecimal: 7CA5000G"},
        {"field d at 128", "Brisa", makeBitstream(late), "Invalid firmware file - file contains no header"},
        {"header cut short", "Brisa", makeBitstream(cutShort), "Invalid firmware file - its header is cut short"},
        {"no sync word", "Brisa", noSync, "Invalid firmware file - it holds no FPGA sync word"},
        {"too large", "Brisa", tooLarge, "Invalid firmware file - file size exceeds the expected size: 1048576"},
    };
    size_t index = 0;
    for (const RefusalCase& c : cases) {
        const std::string address = caseAddress(index++);
        SCOPED_TRACE(c.name);
        SimCamera sim(flashCamera(c.preset, kvsim::FlashStatusFormat::Enumerated), address);
        Camera* camera = open(address.c_str());
        ASSERT_NE(camera, nullptr);
        const std::string path = file("refused.bit", c.bytes);
        // Clearing after open means a ConfigControl entry found below can only come from the
        // refused upload.
        sim.camera->journal().clear();
        std::string error;
        EStatusCode code = Success;
        EXPECT_EQ(settle(camera->upload(path.c_str()), &error, &code), IPromise::Error);
        // Expected texts longer than 254 characters are cut to that length, so the reported error
        // is capped there.
        EXPECT_EQ(error, c.error.substr(0, 254));
        EXPECT_EQ(code, DeviceError);
        // No ConfigControl at all means nothing was unlocked or erased before the refusal.
        EXPECT_EQ(sim.camera->journal().count(ConfigControl), 0u) << "the flash was touched";
        EXPECT_TRUE(sim.camera->flashProtected());
    }

    // A file of exactly the partition's size is taken.
    SimCamera sim(flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated), c_address);
    Camera* camera = open(c_address);
    ASSERT_NE(camera, nullptr);
    const std::string path = file("exact.bit", exactly);
    std::string error;
    EXPECT_EQ(settle(camera->upload(path.c_str()), &error), IPromise::Complete) << error;
    // A tail of 4096 bytes would run past the end of the partition, since the image nearly fills
    // it; a tail of 0 checks only the image.
    expectImage(*sim.camera, exactly, 0x100000, 0);
    // And a missing file says so.
    const std::string missing = home().path() + "/missing.bit";
    // The same camera refuses a missing path even right after a successful upload.
    EXPECT_EQ(settle(camera->upload(missing.c_str()), &error), IPromise::Error);
    EXPECT_EQ(error, "Firmware file does not exist.");
}

// errorStart is matched as a prefix, because texts may go on with further detail.
struct FaultCase {
    const char* name;
    kvsim::FlashFaults faults;
    std::string errorStart;
    bool locked;         // the flash is protected afterwards
    bool erased;         // anything was erased
};

TEST_F(FirmwareUploadEndToEnd, AFlashFaultFailsTheUploadInBoundedTimeAndLocksTheFlashWhereItCan)
{
    kvsim::FlashFaults corruptOnce;
    // Corrupts a read-back 200 bytes into the partition; a single bad read is enough to fail the
    // upload.
    corruptOnce.corruptReadAt = 0x100000 + 200;
    kvsim::FlashFaults corruptAlways = corruptOnce;
    corruptAlways.corruptAlways = true;
    kvsim::FlashFaults hangs;
    hangs.eraseHangs = true;
    kvsim::FlashFaults noUnlock;
    noUnlock.ignoreUnprotect = true;
    kvsim::FlashFaults noLock;
    noLock.ignoreProtect = true;
    const FaultCase cases[] = {
        {"read-back corrupted once", corruptOnce, "Validation failed - flash corrupted (the flash was locked again)",
         true, true},
        {"read-back always corrupted", corruptAlways,
         "Validation failed - flash corrupted (the flash was locked again)", true, true},
        {"erase never ends", hangs, "The flash did not become ready within 300 ms (the flash could not be locked again",
         false, true},
        {"unlock without effect", noUnlock,
         "Failed to unlock flash for writing. Aborting firmware upload to prevent corruption. (the flash was locked "
         "again)",
         true, false},
        {"lock without effect", noLock,
         "Firmware upload completed, but failed to lock flash after writing (the flash did not report itself "
         "locked). Reboot ASAP.",
         false, true},
    };
    size_t index = 0;
    for (const FaultCase& c : cases) {
        const std::string address = caseAddress(index++);
        SCOPED_TRACE(c.name);
        SimCamera sim(flashCamera("Brisa", kvsim::FlashStatusFormat::Register), address);
        Camera* camera = open(address.c_str());
        ASSERT_NE(camera, nullptr);
        kv::FirmwareUpload::Limits limits = kvtest::quickLimits();
        // With readyBase 200 and readyPerSector 100, waiting for one sector gives the 300 ms named
        // in the hang case's expected text.
        limits.readyBase = std::chrono::milliseconds(200);
        limits.readyPerSector = std::chrono::milliseconds(100);
        // Bounds the wait for a protection change, so the lock and unlock cases fail fast.
        limits.protectionWait = std::chrono::milliseconds(100);
        camera->setUploadLimits(limits);
        const std::string path = file("fault.bit", makeBitstream(BitstreamLayout()));
        // The faults are set after open, so discovery and initialisation run against a healthy
        // flash.
        sim.camera->setFlashFaults(c.faults);
        sim.camera->journal().clear();
        std::string error;
        EStatusCode code = Success;
        EXPECT_EQ(settle(camera->upload(path.c_str()), &error, &code), IPromise::Error);
        EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart);
        EXPECT_EQ(code, DeviceError);
        EXPECT_EQ(sim.camera->flashProtected(), c.locked);
        // erased is true when at least one sector erase was sent; the unlock case fails before any
        // erase.
        EXPECT_EQ(configControls(*sim.camera, flashSectorErase) > 0, c.erased);
    }
}

TEST_F(FirmwareUploadEndToEnd, ACameraThatFallsSilentMidUploadFailsItInBoundedTime)
{
    SimCamera sim(flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated), c_address);
    Camera* camera = open(c_address);
    ASSERT_NE(camera, nullptr);
    // Short communication waits let the silent camera's missing answers time out well within the
    // 30 s bound.
    kvtest::shortenWaits(camera);
    const std::string path = file("silence.bit", makeBitstream(BitstreamLayout()));
    // After five flash writes the simulated camera stops answering.
    sim.camera->faults().silenceAfterFlashWrites(5);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_EQ(settle(camera->upload(path.c_str()), &error), IPromise::Error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The fifth write is answered, its read-back no longer.
    EXPECT_EQ(error.rfind("Failed to retrieve FPGA chunk from camera for validation (the flash could not be locked "
                          "again: Failed to lock flash: Comm failure)",
                          0),
              0u)
        << error;
    // The fifth write was answered, so exactly five writes reached the journal.
    EXPECT_EQ(kvtest::flashWrites(*sim.camera).size(), 5u);
}

TEST_F(FirmwareUploadEndToEnd, TwoCamerasUploadAtOnceEachToItsOwnFlashAndPromise)
{
    SimCamera first(flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated), c_address);
    SimCamera second(flashCamera("BrisaCMOS", kvsim::FlashStatusFormat::Register), c_second);
    Camera* a = open(c_address);
    Camera* b = open(c_second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    BitstreamLayout specA;
    specA.payloadBytes = 6000;
    BitstreamLayout specB;
    specB.userId = userIdFor(ICamera::BrisaCMOS);
    specB.payloadBytes = 5000;
    // A different seed gives different payload bytes, so an image written to the wrong camera
    // would not match.
    specB.seed = 7;
    const auto bytesA = makeBitstream(specA);
    const auto bytesB = makeBitstream(specB);
    const std::string pathA = file("a.bit", bytesA);
    const std::string pathB = file("b.bit", bytesB);
    IPromisePtr promiseA = a->upload(pathA.c_str());
    IPromisePtr promiseB = b->upload(pathB.c_str());
    // Each camera's upload returns its own promise object.
    EXPECT_NE(promiseA, promiseB);
    std::string errorA;
    std::string errorB;
    EXPECT_EQ(settle(promiseA, &errorA), IPromise::Complete) << errorA;
    EXPECT_EQ(settle(promiseB, &errorB), IPromise::Complete) << errorB;
    expectImage(*first.camera, bytesA, 0x100000);
    // This preset's partition starts at 0x400000, unlike the first camera's 0x100000.
    expectImage(*second.camera, bytesB, 0x400000);
}

TEST_F(FirmwareUploadEndToEnd, ASecondUploadWhileOneRunsIsRefusedAtOnceAndTheNextAfterItStartsAfresh)
{
    kvsim::CameraConfig config = flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated);
    config.flash.sectorEraseMicroseconds = 20000; // 16 sectors: a third of a second of erasing
    SimCamera sim(config, c_address);
    Camera* camera = open(c_address);
    ASSERT_NE(camera, nullptr);
    const std::string path = file("first.bit", makeBitstream(BitstreamLayout()));
    IPromisePtr first = camera->upload(path.c_str());
    ASSERT_NE(first, nullptr);
    // At 20 ms per sector the first upload is still erasing, so its promise is still Executing.
    EXPECT_EQ(first->getStatus(), IPromise::Executing);

    std::string error;
    EStatusCode code = Success;
    IPromisePtr second = camera->upload(path.c_str());
    EXPECT_NE(second, first);
    EXPECT_EQ(settle(second, &error, &code), IPromise::Error);
    EXPECT_EQ(error, "A firmware upload is already running on this camera.");
    // A busy camera reports DeviceBusy, unlike the DeviceError of refused files.
    EXPECT_EQ(code, DeviceBusy);

    EXPECT_EQ(settle(first, &error), IPromise::Complete) << error;
    // Once the outcome is known, a new upload starts with a promise of its own.
    IPromisePtr third = camera->upload(path.c_str());
    EXPECT_NE(third, first);
    EXPECT_EQ(third->getStatus(), IPromise::Executing);
    EXPECT_EQ(settle(third, &error), IPromise::Complete) << error;
    // The journal was not cleared: 32 is 16 sector erases from the first upload plus 16 from the
    // third; the refused second upload sent none.
    EXPECT_EQ(configControls(*sim.camera, flashErasePartition), 0u);
    EXPECT_EQ(configControls(*sim.camera, flashSectorErase), 32u);
}

TEST_F(FirmwareUploadEndToEnd, ProgressTextIsReadFromAnotherThreadWhileTheWorkerRuns)
{
    SimCamera sim(flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated), c_address);
    Camera* camera = open(c_address);
    ASSERT_NE(camera, nullptr);
    BitstreamLayout layout;
    layout.payloadBytes = 20000;
    const std::string path = file("progress.bit", makeBitstream(layout));

    std::atomic<bool> done{false};
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done.load()) {
            // The text is only read here; the worker thread changes it while the upload runs.
            const char* text = camera->getFPGAWorkerStatus();
            const std::string copy(text);
            // The text handed out stays as it was until this thread asks again.
            std::this_thread::yield();
            // The pointer must still show the same text after a yield, so the buffer is not
            // rewritten under this reader.
            EXPECT_EQ(std::string(text), copy);
            // Only the part before ':' is kept, so stages with changing counters collapse into one
            // entry.
            seen.insert(copy.substr(0, copy.find(':')));
        }
    });
    std::string error;
    EXPECT_EQ(settle(camera->upload(path.c_str()), &error), IPromise::Complete) << error;
    done.store(true);
    // seen is read only after join, so the two threads never touch it at the same time.
    reader.join();
    EXPECT_TRUE(seen.count("Writing bitstream to FPGA")) << "the writing was never seen";
    EXPECT_STREQ(camera->getFPGAWorkerStatus(), "");
}

TEST_F(FirmwareUploadEndToEnd, DestroyingTheGatewayDuringAnUploadStopsTheWorkerAndLocksTheFlash)
{
    kvsim::CameraConfig config = flashCamera("Brisa", kvsim::FlashStatusFormat::Enumerated);
    SimCamera sim(config, c_address);
    Camera* camera = open(c_address);
    ASSERT_NE(camera, nullptr);
    BitstreamLayout layout;
    // 200000 payload bytes make the upload long enough to be interrupted while writing.
    layout.payloadBytes = 200000;
    const std::string path = file("long.bit", makeBitstream(layout));
    IPromisePtr promise = camera->upload(path.c_str());
    ASSERT_NE(promise, nullptr);
    // Waits until 20 write requests have arrived, so the gateway is released partway through
    // writing.
    ASSERT_TRUE(sim.camera->journal().waitForCount(ConfigDataUpload, 20, std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    releaseGateway(); // destroys the camera; its promise goes with it
    // Destroying the gateway must not wait for the whole upload to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(sim.camera->flashProtected());
    // The write count stays well below what the rest of the upload would need, so the worker
    // stopped.
    EXPECT_LT(kvtest::flashWrites(*sim.camera).size(), 3000u) << "the upload ran on";
}
