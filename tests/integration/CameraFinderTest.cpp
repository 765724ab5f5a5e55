// The client layer's discovery and choice, against virtual cameras.
#include "support/CameraFixture.h"

#include "client/Await.h"
#include "client/CameraFinder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using kvtest::SimCamera;
using kvtest::noSensor;

namespace {

using CameraFinder = kvtest::GatewayFixture;

// Collects the address text of each found camera in the order findCameras returned it, so a single
// vector comparison checks both which cameras were found and how they were numbered.
std::vector<std::string> addressesOf(const std::vector<kvclient::FoundCamera>& found)
{
    std::vector<std::string> addresses;
    for (const auto& f : found)
        addresses.push_back(f.address);
    return addresses;
}

TEST_F(CameraFinder, NumbersCamerasByAddressWhicheverAnswersFirst)
{
    // The lowest address answers last, so the gateway registers it last.
    SimCamera late(noSensor("Brisa", 21), "127.0.8.2");
    SimCamera middle(noSensor("BrisaCMOS", 6), "127.0.8.10");
    SimCamera first(noSensor("Brisa", 21), "127.0.8.3");
    late.camera->faults().delayAnswers(std::chrono::milliseconds(80));

    const auto found = kvclient::findCameras(*gateway, false, true);
    // Gateway index 2 must be the late camera. Otherwise the gateway's own order would already be
    // the address order, and the expected list would prove no reordering.
    ASSERT_EQ(gateway->getNetCamera(2u), gateway->getNetCamera("127.0.8.2", 6363u)) << "the test needs the late answer";
    EXPECT_EQ(addressesOf(found), (std::vector<std::string>{"127.0.8.2:6363", "127.0.8.3:6363", "127.0.8.10:6363"}));
    EXPECT_EQ(found[0].serialNumber, late.camera->info().serialNumber);
    EXPECT_EQ(found[0].bus, kv::Net);

    kvclient::CameraChoice choice;
    choice.index = 0;
    EXPECT_EQ(kvclient::chooseCamera(found, choice).address, "127.0.8.2:6363");
    // With three cameras numbered from 0, index 3 is one past the end. The message counts the
    // cameras found, not the highest valid index.
    choice.index = 3;
    try {
        kvclient::chooseCamera(found, choice);
        ADD_FAILURE() << "camera 3 of 3 was chosen";
    } catch (const kvclient::ChoiceError& e) {
        EXPECT_EQ(e.kind(), kvclient::ChoiceError::NoSuchIndex);
        EXPECT_STREQ(e.what(), "There is no camera 3: 3 found on USB or the local networks");
    }
}

TEST_F(CameraFinder, ChoosesBySerialNumberOrTextAndSaysWhatWasMissing)
{
    SimCamera a(noSensor("Brisa", 21), "127.0.8.20");
    SimCamera b(noSensor("BrisaCMOS", 6), "127.0.8.21");
    const auto found = kvclient::findCameras(*gateway, false, true);
    ASSERT_EQ(found.size(), 2u);

    kvclient::CameraChoice choice;
    // The serial is given as the decimal text of the simulated camera's serial number.
    choice.serial = std::to_string(b.camera->info().serialNumber);
    EXPECT_EQ(kvclient::chooseCamera(found, choice).address, "127.0.8.21:6363");
    // For a lasting change the serial names the camera, whatever index comes with it.
    choice.index = 0;
    choice.lasting = true;
    EXPECT_EQ(kvclient::chooseCamera(found, choice).address, "127.0.8.21:6363");
    // One camera alone is named by its index.
    kvclient::CameraChoice only;
    only.index = 0;
    only.lasting = true;
    // A list holding only found[0]: with a single camera, a lasting choice by index is accepted.
    EXPECT_EQ(kvclient::chooseCamera({found[0]}, only).address, "127.0.8.20:6363");

    // Each row pairs a choice with the error kind and the exact message it must raise; the choices
    // are built positionally, with -1 in the index place leaving no index chosen.
    const struct {
        kvclient::CameraChoice choice;
        kvclient::ChoiceError::Kind kind;
        std::string text;
    } refused[] = {
        {{}, kvclient::ChoiceError::SeveralAnswered, "2 cameras answered on USB or the local networks; choose one"},
        {{std::nullopt, "1", -1}, kvclient::ChoiceError::NoSuchSerial,
         "No camera with serial 1 answered on USB or the local networks"},
        {{std::nullopt, "XX000-0", -1}, kvclient::ChoiceError::NoSuchSerial,
         "No camera with serial XX000-0 answered on USB or the local networks"},
        // A change that lasts: the numbering may move between two looks.
        {{std::nullopt, "", 1, true}, kvclient::ChoiceError::IndexNotEnough,
         "2 cameras answered on USB or the local networks and camera 1 of their list may be another one on the next "
         "look; name it by serial or address"},
        {{std::nullopt, "", -1, true}, kvclient::ChoiceError::SeveralAnswered,
         "2 cameras answered on USB or the local networks; choose one"},
    };
    // A row that does not throw reaches ADD_FAILURE, which reports that row's expected message.
    for (const auto& c : refused) {
        try {
            kvclient::chooseCamera(found, c.choice);
            ADD_FAILURE() << c.text;
        } catch (const kvclient::ChoiceError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

TEST_F(CameraFinder, FindsTheCameraAtAnAddressOrSaysNoneAnswered)
{
    SimCamera a(noSensor("Brisa", 21), "127.0.8.30");
    kvclient::CameraChoice choice;
    choice.address = kvclient::CameraAddress{"127.0.8.30", 6363};
    // Searching with the choice asks only at its address; the result holds the one camera that
    // answered there.
    const auto found = kvclient::findCameras(*gateway, choice);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(kvclient::chooseCamera(found, choice).serialNumber, a.camera->info().serialNumber);

    choice.address = kvclient::CameraAddress{"127.0.8.31", 6363};
    try {
        kvclient::chooseCamera(kvclient::findCameras(*gateway, choice), choice);
        ADD_FAILURE() << "a camera answered at an address where none is";
    } catch (const kvclient::ChoiceError& e) {
        EXPECT_EQ(e.kind(), kvclient::ChoiceError::NoneAnswered);
        EXPECT_STREQ(e.what(), "No camera answered at 127.0.8.31:6363");
    }
}

TEST_F(CameraFinder, SettleReadsTheCamerasRefusalAndReleasesThePromise)
{
    SimCamera a(noSensor("Brisa", 21), "127.0.8.40");
    const auto found = kvclient::findCameraAt(*gateway, {"127.0.8.40", 6363});
    ASSERT_EQ(found.size(), 1u);
    kv::ICameraPtr camera = found.front().camera;
    // The camera is initialised before its status is queried.
    ASSERT_TRUE(camera->initialize());

    EXPECT_TRUE(kvclient::settle(camera->queryStatus()).ok);

    // Only the next answer is replaced by DeviceBusy, so the earlier status query and any later
    // ones are answered normally.
    a.camera->faults().answerNextWith(kv::DeviceBusy, 1);
    const kvclient::Outcome refused = kvclient::settle(camera->queryStatus());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, kv::DeviceBusy);
    EXPECT_NE(refused.error.find("Busy"), std::string::npos) << refused.error;
    // The refusal text must stay on one line so it can be embedded in a single message.
    EXPECT_EQ(refused.error.find('\n'), std::string::npos) << refused.error;

    // A null promise settles to a failed Outcome with a fixed text. failureText prefixes the
    // action and joins it with " failed: ".
    const kvclient::Outcome none = kvclient::settle(nullptr);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "the library returned no result");
    EXPECT_EQ(kvclient::failureText("Reading the status", none), "Reading the status failed: the library returned no result");
}

} // namespace
