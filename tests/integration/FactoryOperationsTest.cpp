/*
 * Drives a camera's factory functions through the library against a simulated camera: serial
 * writing, its validation, flash status and erase, configuration blocks and memory records. Each
 * test starts a SimCamera on a loopback address, opens it with the fixture's open, casts it to the
 * factory interface and settles every promise it returns. The simulator's journal and state then
 * show what reached the camera and what changed. Factory-only commands are refused until
 * unlockFactoryFunctions succeeds, and flash writes and erases need the flash status set to
 * unprotected first.
 */
#include "FirmwareRig.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "protocol/frame/KVProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kv;
using kvtest::SimCamera;
using kvtest::noSensor;
using kvtest::settle;

namespace {

using FactoryOperations = kvtest::FirmwareRig;

constexpr const char* c_address = "127.0.22.2";

// Null when the opened camera lacks the factory interface; every test asserts it is not.
Factory::V2::IFactoryCamera* factory(ICamera* camera)
{
    return dynamic_cast<Factory::V2::IFactoryCamera*>(camera);
}

// Reads the 32-bit word in the body of the last SetSerialNumber the simulator recorded, in host
// byte order; 0 when none was sent.
uint32_t sentSerial(kvsim::VirtualCamera& sim)
{
    const auto entries = sim.journal().entries(SetSerialNumber);
    if (entries.empty())
        return 0;
    uint32_t word = 0;
    std::memcpy(&word, entries.back().bytes->data + kvtest::c_requestBodyOffset, sizeof(word));
    return word;
}

// Polls the flash status until an erase is over; false when it is not within five seconds.
bool waitUntilReady(Factory::V2::IFactoryCamera* camera)
{
    // Polls without sleeping; a query that fails counts as not ready and is simply retried until
    // the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (settle(camera->queryConfigStatus()) == IPromise::Complete &&
            !FirmwareUpload::interpret(static_cast<uint8_t>(camera->getConfigStatus())).busy)
            return true;
    }
    return false;
}

} // namespace

TEST_F(FactoryOperations, SerialNumbersAreWrittenOnceUnlockedAndTheCameraReportsThem)
{
    SimCamera sim(noSensor("Brisa", 23), c_address);
    auto* camera = factory(open(c_address));
    ASSERT_NE(camera, nullptr);

    // Before the unlock the camera refuses, and the library waits to hear it.
    std::string error;
    EStatusCode code = Success;
    // The promise settles only after the camera's refusal comes back, which is why the status code
    // is the camera's rather than a local check's.
    EXPECT_EQ(settle(camera->setSerial(0, 20240115, 42), &error, &code), IPromise::Error);
    EXPECT_EQ(code, UnsupportedBodyType);
    // Compared with a fresh preset's serial, this shows the refused request wrote nothing.
    EXPECT_EQ(sim.camera->info().serialNumber, noSensor("Brisa", 23).serialNumber);

    EXPECT_EQ(settle(camera->unlockFactoryFunctions(), &error), IPromise::Complete) << error;
    EXPECT_EQ(settle(camera->setSerial(0, 20240115, 42), &error), IPromise::Complete) << error;
    EXPECT_EQ(sentSerial(*sim.camera), 808386602u);
    // The info is read back after a completed query, so it reflects the camera's answer rather
    // than what was sent.
    ASSERT_EQ(settle(camera->queryInfo()), IPromise::Complete);
    EXPECT_EQ(camera->getInfo().serialNumber, 808386602u);

    const char text[] = "BR694M-24011543";
    // sizeof counts the terminating NUL, matching the strlen + 1 convention of the refusal cases.
    EXPECT_EQ(settle(camera->setSerial(text, sizeof(text)), &error), IPromise::Complete) << error;
    EXPECT_EQ(sentSerial(*sim.camera), 808386603u);
    // Checks the simulator's own state, not just the request it logged.
    EXPECT_EQ(sim.camera->info().serialNumber, 808386603u);
}

// When text is set the text overload is called and the three numeric fields are ignored.
struct SerialRefusal {
    const char* name;
    uint32_t colour;
    uint32_t date;
    uint32_t index;
    const char* text; // the text form instead, when set
    const char* error;
};

TEST_F(FactoryOperations, ASerialWithAFieldOutOfRangeIsRefusedAndNothingIsSent)
{
    const SerialRefusal cases[] = {
        {"colour 3", 3, 20240115, 42, nullptr, "Invalid serial number: the colour must be 0 (mono), 1 (colour) or 2 (sparse colour)"},
        {"month 13", 0, 20241315, 42, nullptr, "Invalid serial number: the date must be a day of the years 2000 to 2099, written YYYYMMDD"},
        {"day 0", 0, 20240100, 42, nullptr, "Invalid serial number: the date must be a day of the years 2000 to 2099, written YYYYMMDD"},
        {"29 February 2023", 0, 20230229, 42, nullptr, "Invalid serial number: the date must be a day of the years 2000 to 2099, written YYYYMMDD"},
        {"year 1999", 0, 19991231, 42, nullptr, "Invalid serial number: the date must be a day of the years 2000 to 2099, written YYYYMMDD"},
        {"index 4096", 0, 20240115, 4096, nullptr, "Invalid serial number: the index must be 0 to 4095"},
        {"text of neither format", 0, 0, 0, "not a serial", "Invalid serial number format"},
        {"text of another model", 0, 0, 0, "BC455M-000123-07", "Invalid serial number: BC455M-000123-07 names another camera model"},
    };
    SimCamera sim(noSensor("Brisa", 23), c_address);
    auto* camera = factory(open(c_address));
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(settle(camera->unlockFactoryFunctions()), IPromise::Complete);
    for (const SerialRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EStatusCode code = Success;
        // Each case, numeric or text, must fail locally with InvalidParameter and the exact
        // message.
        IPromisePtr promise = c.text ? camera->setSerial(c.text, std::strlen(c.text) + 1)
                                     : camera->setSerial(c.colour, c.date, c.index);
        EXPECT_EQ(settle(promise, &error, &code), IPromise::Error);
        EXPECT_EQ(code, InvalidParameter);
        EXPECT_EQ(error, c.error);
    }
    // A zero count proves every refusal happened before anything was sent.
    EXPECT_EQ(sim.camera->journal().count(SetSerialNumber), 0u);
    // 29 February of a leap year is a day.
    EXPECT_EQ(settle(camera->setSerial(1, 20240229, 4095)), IPromise::Complete);
}

TEST_F(FactoryOperations, FlashStatusIsReadAndWrittenInEitherFormAndAnEraseLeavesItAlone)
{
    struct Form {
        kvsim::FlashStatusFormat format;
        uint8_t locked;
        uint8_t unlocked;
    };
    // Each format pairs the status value the camera reports while protected with the one while
    // unprotected.
    const Form forms[] = {{kvsim::FlashStatusFormat::Enumerated, 15, 240}, {kvsim::FlashStatusFormat::Register, 28, 0}};
    size_t index = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(index);
        // A separate address per form, so the second simulator never meets the first one's socket.
        const std::string address = "127.0.22." + std::to_string(10 + index++);
        kvsim::CameraConfig config = noSensor("Brisa", 23);
        config.flash.statusFormat = form.format;
        SimCamera sim(config, address);
        auto* camera = factory(open(address.c_str()));
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(settle(camera->queryConfigStatus()), IPromise::Complete);
        EXPECT_EQ(camera->getConfigStatus(), form.locked);
        // A protected flash refuses an erase.
        EXPECT_EQ(settle(camera->execConfigCommand(flashSectorErase, 20)), IPromise::Error);
        ASSERT_EQ(settle(camera->execConfigCommand(flashWriteStatus, Factory::IFactoryCamera::FlashUnprotected)),
                  IPromise::Complete);
        EXPECT_EQ(camera->getConfigStatus(), form.unlocked);
        EXPECT_FALSE(sim.camera->flashProtected());
        // After an erase the status still reads the unprotected value; the wait that follows lets
        // the erase finish before protection is restored.
        ASSERT_EQ(settle(camera->execConfigCommand(flashSectorErase, 20)), IPromise::Complete);
        EXPECT_EQ(camera->getConfigStatus(), form.unlocked);
        ASSERT_TRUE(waitUntilReady(camera));
        ASSERT_EQ(settle(camera->execConfigCommand(flashWriteStatus, Factory::IFactoryCamera::FlashProtected)),
                  IPromise::Complete);
        EXPECT_TRUE(sim.camera->flashProtected());
        // The golden partition is never erased.
        EXPECT_EQ(settle(camera->execConfigCommand(flashSectorErase, 3)), IPromise::Error);
    }
}

TEST_F(FactoryOperations, ConfigurationBlocksRoundTripWithCheckedLengths)
{
    struct Model {
        const char* preset;
        size_t block;
        size_t readBack;
    };
    // The first model takes 64-byte blocks but reads back up to 104 bytes; the second takes and
    // reads 4096.
    const Model models[] = {{"Brisa", 64, 104}, {"BrisaBC455", 4096, 4096}};
    size_t index = 0;
    for (const Model& m : models) {
        SCOPED_TRACE(m.preset);
        const std::string address = "127.0.22." + std::to_string(20 + index++);
        SimCamera sim(noSensor(m.preset, m.block == 64 ? 23 : 30), address);
        auto* camera = factory(open(address.c_str()));
        ASSERT_NE(camera, nullptr);
        // Writes and reads start at an address derived from the model's flash size.
        const uint32_t start = static_cast<uint32_t>(Constants::getFlashMemBytes(camera->getInfo().model));

        std::vector<unsigned char> tooLong(m.block + 1, 0x55);
        // An oversized write throws at once instead of returning a promise that fails.
        EXPECT_THROW(camera->setConfigData(start, tooLong.data(), tooLong.size()), std::runtime_error);
        std::string error;
        EStatusCode code = Success;
        ConfigData::Query tooMuch;
        tooMuch.address = start;
        tooMuch.dataLength = static_cast<uint32_t>(m.readBack + 1);
        // An oversized read-back returns a promise that fails with InvalidParameter.
        EXPECT_EQ(settle(camera->queryConfigDataDownload(tooMuch), &error, &code), IPromise::Error);
        EXPECT_EQ(code, InvalidParameter);

        ASSERT_EQ(settle(camera->execConfigCommand(flashWriteStatus, Factory::IFactoryCamera::FlashUnprotected)),
                  IPromise::Complete);
        ASSERT_EQ(settle(camera->execConfigCommand(flashErasePartition, 0)), IPromise::Complete);
        ASSERT_TRUE(waitUntilReady(camera));
        std::vector<unsigned char> block(m.block);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 13 + 1);
        ASSERT_EQ(settle(camera->setConfigData(start, block.data(), block.size()), &error), IPromise::Complete) << error;
        // NOR flash: writing over data only clears bits.
        std::vector<unsigned char> over(8, 0x0F);
        ASSERT_EQ(settle(camera->setConfigData(start, over.data(), over.size())), IPromise::Complete);

        ConfigData::Query query;
        query.address = start;
        query.dataLength = static_cast<uint32_t>(m.block);
        ASSERT_EQ(settle(camera->queryConfigDataDownload(query)), IPromise::Complete);
        std::vector<unsigned char> expected = block;
        // The expected contents follow the flash rule above: byte 2 is 27 & 0x0F = 11, byte 0
        // stays 1.
        for (size_t i = 0; i < over.size(); ++i)
            expected[i] &= 0x0F;
        unsigned char* lent = nullptr;
        // A sentinel length shows whether getConfigDataExtBuffer writes the length at all.
        size_t length = 12345;
        camera->getConfigDataExtBuffer(lent, length);
        ASSERT_NE(lent, nullptr);
        if (m.block == 64) {
            EXPECT_EQ(length, 12345u); // the small buffer's length is the caller's to know
            const ConfigData::Buffer copy = camera->getConfigDataBuffer();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.data));
        } else {
            ASSERT_EQ(length, m.block);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lent));
            // Shorter and longer read-backs later reuse the same buffer: what was lent stays valid.
            for (const uint32_t size : {16u, 4096u}) {
                query.dataLength = size;
                ASSERT_EQ(settle(camera->queryConfigDataDownload(query)), IPromise::Complete);
                unsigned char* again = nullptr;
                camera->getConfigDataExtBuffer(again, length);
                EXPECT_EQ(again, lent);
                EXPECT_EQ(length, size);
            }
        }
        // Protection is restored so the simulator ends each iteration in the state it began in.
        ASSERT_EQ(settle(camera->execConfigCommand(flashWriteStatus, Factory::IFactoryCamera::FlashProtected)),
                  IPromise::Complete);
    }
}

TEST_F(FactoryOperations, MemoryWordsAndTheMemoryConfigurationRecordRoundTrip)
{
    SimCamera sim(noSensor("Brisa", 23), c_address);
    auto* camera = factory(open(c_address));
    ASSERT_NE(camera, nullptr);
    ReadMemory::Query word;
    word.address = 5;
    ASSERT_EQ(settle(camera->queryReadMemoryWord(word)), IPromise::Complete);
    // The word is whatever the simulator holds at address 5, checked exactly.
    EXPECT_EQ(camera->getReadMemoryBuffer().data, 0x5A05);

    ASSERT_EQ(settle(camera->queryMemoryConfig()), IPromise::Complete);
    EXPECT_EQ(camera->getMemoryConfig().subVolt, 3300);
    EXPECT_FLOAT_EQ(camera->getMemoryConfig().eGainTRK, 2.5f);

    // Starts from the record just read, so only the three changed fields differ from the camera's.
    MemoryConfig::Payload record = camera->getMemoryConfig();
    record.offsetB = 4321;
    record.eGainIMG = 0.75f;
    record.flags = 0x1234;
    // An internal command: refused before the unlock.
    EXPECT_EQ(settle(camera->setMemoryConfig(record)), IPromise::Error);
    ASSERT_EQ(settle(camera->unlockFactoryFunctions()), IPromise::Complete);
    ASSERT_EQ(settle(camera->setMemoryConfig(record)), IPromise::Complete);
    ASSERT_EQ(settle(camera->queryMemoryConfig()), IPromise::Complete);
    const MemoryConfig::Payload read = camera->getMemoryConfig();
    EXPECT_EQ(read.offsetB, 4321);
    EXPECT_FLOAT_EQ(read.eGainIMG, 0.75f);
    // The flags field survives the round trip only when the protocol revision derived from the
    // camera's info supports extended configuration data; otherwise it reads back as 0.
    const bool extended =
        Protocol(getProtocolRevision(camera->getInfo())).getFeatureSupported(Protocol::ExtendedConfigData);
    EXPECT_EQ(read.flags, extended ? 0x1234 : 0);
}
