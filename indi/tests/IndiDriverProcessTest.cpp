// indi_kvapi_ccd run by indiserver against kvsim, both as programs, driven
// by an INDI client as a planetarium or capture program would drive it.
#include "IndiClient.h"

#include "support/KvsimProcess.h"
#include "integration/PrivateNetwork.h"

#include "capture/SerReader.h"

#include <gtest/gtest.h>

#include <fitsio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

using namespace std::chrono_literals;
using kvtest::ChildProcess;
using kvtest::IndiClient;

// The test processes, and the programs they start, have a loopback of their own.
[[maybe_unused]] const bool s_ownNetwork = kvtest::enterOwnNetwork();

constexpr const char* c_device = "KVAPI CCD";
constexpr const char* c_address = "127.0.0.7";

// A BC455 whose cooler and wheel move fast enough for a test.
constexpr const char* c_camera = R"(preset: BrisaBC455
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
filterWheel: { present: true, id: 56, slotMoveMs: 40, children: [48] }
)";

// A port no one listens on now.
unsigned freePort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(sock);
    return ntohs(local.sin_port);
}

struct FitsFile {
    explicit FitsFile(const std::vector<char>& bytes)
    {
        m_memory.assign(bytes.begin(), bytes.end());
        // cfitsio keeps these two addresses for every later read: members, not locals.
        m_data = m_memory.data();
        m_size = m_memory.size();
        int status = 0;
        fits_open_memfile(&m_file, "image.fits", READONLY, &m_data, &m_size, 0, nullptr, &status);
        if (status)
            m_file = nullptr;
    }
    ~FitsFile()
    {
        int status = 0;
        if (m_file)
            fits_close_file(m_file, &status);
    }
    std::optional<std::string> text(const char* name)
    {
        char value[FLEN_VALUE] = {};
        int status = 0;
        fits_read_key_str(m_file, name, value, nullptr, &status);
        if (status)
            return std::nullopt;
        return std::string(value);
    }
    std::optional<double> number(const char* name)
    {
        double value = 0;
        int status = 0;
        fits_read_key_dbl(m_file, name, &value, nullptr, &status);
        if (status)
            return std::nullopt;
        return value;
    }
    // The names of the current HDU's keywords, each as often as it occurs.
    std::multiset<std::string> names()
    {
        std::multiset<std::string> found;
        int count = 0, status = 0;
        fits_get_hdrspace(m_file, &count, nullptr, &status);
        for (int i = 1; i <= count; ++i) {
            char name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
            status = 0;
            fits_read_keyn(m_file, i, name, value, comment, &status);
            if (std::string(name) != "COMMENT" && std::string(name) != "HISTORY" && *name)
                found.insert(name);
        }
        return found;
    }
    // The size of the current HDU's image, compressed ones included.
    std::pair<long, long> imageSize()
    {
        long axes[2] = {0, 0};
        int status = 0;
        fits_get_img_size(m_file, 2, axes, &status);
        return {axes[0], axes[1]};
    }
    int hdus()
    {
        int count = 0, status = 0;
        fits_get_num_hdus(m_file, &count, &status);
        return count;
    }
    bool moveTo(int hdu)
    {
        int status = 0;
        fits_movabs_hdu(m_file, hdu, nullptr, &status);
        return status == 0;
    }

    fitsfile* m_file = nullptr;
    std::vector<char> m_memory;
    void* m_data = nullptr;
    size_t m_size = 0;
};

class IndiDriverProcess : public kvtest::KvsimProcessFixture {
protected:
    IndiDriverProcess() : KvsimProcessFixture(c_address, "indi-home-") {}

    void SetUp() override
    {
        if (std::string(INDISERVER_EXECUTABLE).empty())
            GTEST_SKIP() << "indiserver is not installed (Debian: indi-bin)";
        KvsimProcessFixture::SetUp();
        m_config = m_home + "/camera.yml";
        std::ofstream(m_config) << c_camera;
    }
    void TearDown() override
    {
        // A sanitizer's report from the driver (an instrumented build) fails the test that caused it.
        if (m_server) {
            EXPECT_EQ(sanitizerReport(m_server->err()), "");
        }
        m_client.reset();
        // The driver too: one still closing would share the next test's
        // discovery port and take the camera's answers.
        if (m_server)
            m_server->stopGroup(10000ms);
        // Tests end and restart the camera themselves: its exit status is not checked here.
        if (m_kvsim) {
            m_kvsim->signal(SIGTERM);
            m_kvsim->wait(5000ms);
            m_kvsim.reset();
        }
        KvsimProcessFixture::TearDown();
    }

    void startCamera(std::vector<std::string> camera = {})
    {
        if (camera.empty())
            camera = {"--config", m_config};
        KvsimProcessFixture::startCamera(camera);
    }

    // A camera that logs every request it takes and answers "state" on its input.
    void startObservedCamera(std::vector<std::string> camera, const char* address = c_address)
    {
        m_kvsim = kvtest::startObservedKvsim(KVSIM_EXECUTABLE, camera, address);
        ASSERT_TRUE(m_kvsim);
    }

    // The camera's own account of itself (the observed camera's "state"):
    // "sensor state M/E, ..., N requests received".
    std::string cameraState()
    {
        const auto count = [this] {
            const std::string out = m_kvsim->out();
            size_t n = 0;
            for (size_t at = out.find("requests received"); at != std::string::npos;
                 at = out.find("requests received", at + 1))
                ++n;
            return n;
        };
        const size_t before = count();
        m_kvsim->type("state");
        const auto deadline = std::chrono::steady_clock::now() + 10000ms;
        while (count() == before) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "kvsim did not say its state: " << m_kvsim->out();
                return "";
            }
            ::poll(nullptr, 0, 10);
        }
        const std::string out = m_kvsim->out();
        const size_t end = out.rfind("requests received");
        const size_t start = out.rfind("sensor state", end);
        return out.substr(start, end + 17 - start);
    }
    size_t requestsReceived()
    {
        const std::string state = cameraState();
        const size_t end = state.rfind(" requests received");
        const size_t start = state.rfind(' ', end - 1) + 1;
        return std::stoul(state.substr(start, end - start));
    }
    // True once the main sensor is at Idle (state 0), or (`idle` false) once
    // it is not; false at the deadline.
    bool cameraIdle(std::chrono::milliseconds timeout, bool idle = true)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if ((cameraState().rfind("sensor state 0/", 0) == 0) == idle)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::poll(nullptr, 0, 50);
        }
    }

    static std::string sanitizerReport(const std::string& err)
    {
        for (const char* mark : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
            const size_t at = err.find(mark);
            if (at != std::string::npos)
                return err.substr(at > 200 ? at - 200 : 0, 2000);
        }
        return "";
    }

    // indiserver with the driver, and a client of it.
    void startServer()
    {
        // One session at a time: the one before ends first.
        m_client.reset();
        if (m_server)
            m_server->stopGroup(20000ms);
        // The free port may be taken by another program before indiserver
        // binds it (tests run side by side): then another one.
        for (int attempt = 0;; ++attempt) {
            m_port = freePort();
            m_server = std::make_unique<ChildProcess>(
                INDISERVER_EXECUTABLE,
                std::vector<std::string>{"-p", std::to_string(m_port), "-r", "0", DRIVER_EXECUTABLE}, m_home,
                ChildProcess::Input::None, ChildProcess::Group::Own);
            ASSERT_TRUE(m_server->started());
            m_client = std::make_unique<IndiClient>(c_device);
            const bool answered =
                m_client->open(m_port, 10000ms) && waitFor([&] { return m_client->has("KV_CAMERA"); }, 10000ms);
            if (answered || attempt == 3 || m_server->err().find("Address already in use") == std::string::npos)
                break;
            m_client.reset();
            m_server->stopGroup(10000ms);
        }
        ASSERT_TRUE(m_client->has("KV_CAMERA")) << m_server->err();
    }

    void connect()
    {
        m_client->setTexts("KV_CAMERA", {{"ADDRESS", c_address}, {"SERIAL", ""}});
        m_client->press("CONNECTION", "CONNECT");
        // The driver defines its camera's status last.
        ASSERT_TRUE(waitFor([&] { return m_client->has("KV_CAMERA_STATUS"); }, 30000ms)) << log();
    }

    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
    {
        return m_client->waitFor(ready, timeout);
    }

    bool stateIs(const std::string& property, IPState state) const { return m_client->state(property) == state; }

    // An exposure of the settings in force, its FITS file as the client received it.
    std::vector<char> expose(double seconds)
    {
        const size_t before = m_client->blobCount();
        m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", seconds}});
        const bool arrived = waitFor([&] { return m_client->blobCount() > before && stateIs("CCD_EXPOSURE", IPS_OK); },
                                     std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 60000));
        EXPECT_TRUE(arrived) << log();
        return arrived ? m_client->lastBlob().second : std::vector<char>();
    }

    // fitsverify's verdict on the bytes, through a file.
    std::string verify(const std::vector<char>& bytes)
    {
        const std::string path = m_home + "/received.fits";
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ChildProcess check(FITSVERIFY_EXECUTABLE, {"-q", "-e", path});
        const int status = check.wait(30000ms);
        return status == 0 ? "" : "fitsverify: " + check.out() + check.err();
    }

    // A switch pressed and seen on by the driver.
    void pressAndWait(const std::string& property, const std::string& element)
    {
        m_client->press(property, element);
        ASSERT_TRUE(waitFor([&] { return m_client->on(property, element) == true && !stateIs(property, IPS_BUSY); },
                            10000ms))
            << log();
    }
    // The one SER file in the folder.
    kvcapture::SerFile recording(const std::string& folder)
    {
        std::vector<std::string> videos;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            videos.push_back(entry.path().string());
        EXPECT_EQ(videos.size(), 1u) << log();
        EXPECT_EQ(std::filesystem::path(videos.at(0)).extension(), ".ser");
        // libindi's recorder names itself where the format has the name of
        // the program that began it; the rest is read as any SER file.
        std::ifstream in(videos.at(0), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 13)), "INDI-RECORDER");
        if (bytes.size() >= 14)
            std::copy_n("LUCAM-RECORDER", 14, bytes.begin());
        return kvcapture::SerFile::fromBytes(std::move(bytes));
    }
    // The video on (Busy while it runs) or off.
    void video(bool on)
    {
        const char* element = on ? "STREAM_ON" : "STREAM_OFF";
        m_client->press("CCD_VIDEO_STREAM", element);
        ASSERT_TRUE(waitFor([&] { return m_client->on("CCD_VIDEO_STREAM", element) == true; }, 10000ms)) << log();
    }
    void smallFrame(int width = 64, int height = 32)
    {
        m_client->setNumbers("CCD_FRAME", {{"X", 0}, {"Y", 0}, {"WIDTH", width}, {"HEIGHT", height}});
        ASSERT_TRUE(waitFor([&] { return stateIs("CCD_FRAME", IPS_OK) && m_client->number("CCD_FRAME", "WIDTH") == width; },
                            10000ms))
            << log();
    }
    // How many of the client's messages hold `part`.
    size_t messagesSaying(const std::string& part) const
    {
        size_t n = 0;
        for (const auto& m : m_client->messages())
            n += m.find(part) != std::string::npos;
        return n;
    }

    std::string log() const
    {
        std::string text;
        for (const auto& m : m_client->messages())
            text += m + "\n";
        return text + (m_server ? m_server->err() : "");
    }

    std::string m_config;
    unsigned m_port = 0;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<IndiClient> m_client;
};

TEST_F(IndiDriverProcess, ConnectsShowsTheCameraAndConnectsAgain)
{
    startCamera();
    startServer();
    connect();
    EXPECT_EQ(m_client->text("KV_CAMERA_INFO", "MODEL"), "BrisaBC455");
    EXPECT_EQ(m_client->text("KV_CAMERA_INFO", "SERIAL"), "BC455M-000123-07");
    EXPECT_EQ(m_client->text("KV_CAMERA_INFO", "CONNECTION"), std::string(c_address) + ":6363");
    EXPECT_EQ(m_client->number("CCD_INFO", "CCD_MAX_X"), 9576);
    EXPECT_EQ(m_client->number("CCD_INFO", "CCD_MAX_Y"), 6380);
    EXPECT_NEAR(m_client->number("CCD_INFO", "CCD_PIXEL_SIZE_X").value_or(0), 3.76, 1e-3);
    EXPECT_TRUE(m_client->has("CCD_COOLER"));
    EXPECT_TRUE(m_client->has("FILTER_SLOT"));
    EXPECT_TRUE(m_client->has("TELESCOPE_TIMED_GUIDE_NS"));
    EXPECT_TRUE(m_client->has("KV_FAN_SPEED"));
    EXPECT_EQ(m_client->text("KV_READOUT_MODE", "MODE_1").has_value(), false); // a switch, not a text
    EXPECT_TRUE(m_client->on("KV_READOUT_MODE", "MODE_0").value_or(false));
    EXPECT_EQ(m_client->number("FILTER_SLOT", "FILTER_SLOT_VALUE"), 1);

    // indi_getprop, as a person at a terminal, sees the same camera.
    ChildProcess getprop(INDI_GETPROP_EXECUTABLE,
                         {"-p", std::to_string(m_port), "-t", "10", std::string(c_device) + ".KV_CAMERA_INFO.*"});
    ASSERT_EQ(getprop.wait(20000ms), 0) << getprop.err();
    EXPECT_NE(getprop.out().find("KVAPI CCD.KV_CAMERA_INFO.SERIAL=BC455M-000123-07"), std::string::npos)
        << getprop.out();

    m_client->press("CONNECTION", "DISCONNECT");
    ASSERT_TRUE(waitFor([&] { return m_client->on("CONNECTION", "DISCONNECT") == true; }, 10000ms)) << log();
    m_client->press("CONNECTION", "CONNECT");
    ASSERT_TRUE(waitFor([&] { return m_client->on("CONNECTION", "CONNECT") == true && stateIs("CONNECTION", IPS_OK); },
                        30000ms))
        << log();
    EXPECT_EQ(m_client->text("KV_CAMERA_INFO", "SERIAL"), "BC455M-000123-07");
    // The camera chosen is kept in the driver's configuration.
    std::ifstream config(m_home + "/.indi/KVAPI CCD_config.xml");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find(c_address), std::string::npos) << text.str();
}

TEST_F(IndiDriverProcess, ListsTheCamerasFoundToPickFrom)
{
    startCamera();
    startServer();
    // A press the client sends before it knows the switch goes nowhere.
    ASSERT_TRUE(waitFor([&] { return m_client->has("KV_SCAN"); }, 10000ms)) << log();
    m_client->press("KV_SCAN", "SCAN");
    ASSERT_TRUE(waitFor([&] { return m_client->on("KV_CAMERAS", "CAMERA_0").has_value(); }, 20000ms)) << log();
    m_client->press("KV_CAMERAS", "CAMERA_0");
    ASSERT_TRUE(waitFor([&] { return m_client->text("KV_CAMERA", "ADDRESS") == std::string(c_address) + ":6363"; },
                        10000ms))
        << log();
    m_client->press("CONNECTION", "CONNECT");
    ASSERT_TRUE(waitFor([&] { return m_client->text("KV_CAMERA_INFO", "SERIAL").has_value(); }, 30000ms)) << log();
}

// The set-point never moves faster than the ramp allows: 30 degrees a minute
// takes 6 s from 20 to 17, where the camera alone would jump at once.
TEST_F(IndiDriverProcess, CoolsToTheSetPointNoFasterThanTheRamp)
{
    startCamera();
    startServer();
    connect();
    ASSERT_TRUE(waitFor([&] { return m_client->number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE").value_or(0) > 19.0; },
                        10000ms));
    m_client->setNumbers("CCD_TEMP_RAMP", {{"RAMP_SLOPE", 30}, {"RAMP_THRESHOLD", 0.5}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_TEMP_RAMP", IPS_OK); }, 5000ms));
    const auto start = std::chrono::steady_clock::now();
    m_client->setNumbers("CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", 17.0}});
    double fastest = 0.0;
    double lowest = 100.0;
    const bool settled = waitFor(
        [&] {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The set-point counts once the cooler is on.
            const double setpoint = m_client->on("CCD_COOLER", "COOLER_ON") == true
                                        ? m_client->number("KV_COOLER_SETPOINT", "SETPOINT").value_or(20.0)
                                        : 20.0;
            lowest = std::min(lowest, m_client->number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE").value_or(100.0));
            // 0.5 degrees a second, and one poll of slack.
            fastest = std::max(fastest, (20.0 - setpoint) - (0.5 * elapsed + 0.3));
            return stateIs("CCD_TEMPERATURE", IPS_OK);
        },
        30000ms);
    ASSERT_TRUE(settled) << log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(fastest, 0.0) << "the set-point ran ahead of the ramp by " << fastest << " degrees";
    EXPECT_GE(took, 5.0);
    EXPECT_NEAR(m_client->number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE").value_or(0), 17.0, 0.5);
    EXPECT_LT(lowest, 17.6);
    EXPECT_EQ(m_client->number("KV_COOLER_SETPOINT", "SETPOINT"), 17.0);
    EXPECT_EQ(m_client->on("CCD_COOLER", "COOLER_ON"), true);
}

TEST_F(IndiDriverProcess, MovesTheWheelAndKeepsTheSlotNames)
{
    startCamera();
    startServer();
    connect();
    ASSERT_TRUE(waitFor([&] { return m_client->has("FILTER_NAME"); }, 10000ms));
    m_client->setTexts("FILTER_NAME", {{"FILTER_SLOT_NAME_1", "Lum"}, {"FILTER_SLOT_NAME_3", "Red"}});
    ASSERT_TRUE(waitFor([&] { return m_client->text("FILTER_NAME", "FILTER_SLOT_NAME_3") == std::string("Red"); },
                        10000ms));
    m_client->setNumbers("FILTER_SLOT", {{"FILTER_SLOT_VALUE", 3}});
    ASSERT_TRUE(waitFor([&] { return stateIs("FILTER_SLOT", IPS_OK) && m_client->number("FILTER_SLOT", "FILTER_SLOT_VALUE") == 3; },
                        20000ms))
        << log();

    // The exposure's header names the filter in the light path.
    m_client->setNumbers("CCD_FRAME", {{"X", 0}, {"Y", 0}, {"WIDTH", 64}, {"HEIGHT", 32}});
    const std::vector<char> image = expose(0.05);
    ASSERT_FALSE(image.empty());
    FitsFile fits(image);
    EXPECT_EQ(fits.text("FILTER"), "Red");

    std::ifstream config(m_home + "/.indi/KVAPI CCD_config.xml");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find("Red"), std::string::npos) << text.str();
}

// A binned window of the IMX455, as a FITS file with the header kvcam capture
// writes, INDI's own keywords beside it and no keyword twice.
TEST_F(IndiDriverProcess, SendsTheExposureAsAFitsFileWithTheCaptureHeader)
{
    startCamera();
    startServer();
    connect();
    m_client->setNumbers("CCD_BINNING", {{"HOR_BIN", 2}, {"VER_BIN", 2}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_BINNING", IPS_OK); }, 10000ms)) << log();
    m_client->setNumbers("CCD_FRAME", {{"X", 100}, {"Y", 200}, {"WIDTH", 400}, {"HEIGHT", 300}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_FRAME", IPS_OK) && m_client->number("CCD_FRAME", "WIDTH") == 400; },
                        10000ms))
        << log();
    m_client->press("CCD_FRAME_TYPE", "FRAME_DARK");
    ASSERT_TRUE(waitFor([&] { return m_client->on("CCD_FRAME_TYPE", "FRAME_DARK") == true; }, 10000ms));

    const std::vector<char> image = expose(0.2);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(m_client->lastBlob().first, ".fits");
    EXPECT_EQ(verify(image), "");
    EXPECT_EQ(image.size() % 2880, 0u);
    EXPECT_GE(image.size(), 200u * 150u * 2u);
    EXPECT_LT(image.size(), 200u * 150u * 2u + 10u * 2880u);

    FitsFile fits(image);
    ASSERT_NE(fits.m_file, nullptr);
    EXPECT_EQ(fits.number("NAXIS1"), 200);
    EXPECT_EQ(fits.number("NAXIS2"), 150);
    EXPECT_EQ(fits.number("BITPIX"), 16);
    EXPECT_EQ(fits.text("INSTRUME"), "BrisaBC455");
    EXPECT_EQ(fits.text("SERIALNO"), "BC455M-000123-07");
    EXPECT_EQ(fits.text("FRAME"), "Dark");
    EXPECT_EQ(fits.text("IMAGETYP"), "Dark Frame");
    EXPECT_EQ(fits.number("XBINNING"), 2);
    EXPECT_EQ(fits.number("XORGSUBF"), 50);
    EXPECT_EQ(fits.number("YORGSUBF"), 100);
    EXPECT_NEAR(fits.number("EXPTIME").value_or(0), 0.2, 1e-6);
    EXPECT_EQ(fits.text("READOUTM"), "High Gain");
    EXPECT_TRUE(fits.number("CCD-TEMP").has_value());
    EXPECT_TRUE(fits.text("FILTER").has_value());
    EXPECT_TRUE(fits.number("GAIN").has_value());
    // The camera's key/value metadata.
    EXPECT_TRUE(fits.text("SERIAL").has_value() || fits.number("EXPOSURENUMBER").has_value());
    // INDI's own: the frame's darkness and the telescope it snoops.
    EXPECT_TRUE(fits.number("DARKTIME").has_value());
    for (const auto& name : fits.names())
        EXPECT_EQ(fits.names().count(name), 1u) << name << " is written more than once";
}

TEST_F(IndiDriverProcess, AbortsAnExposureAndTakesTheNextOne)
{
    startCamera();
    startServer();
    connect();
    m_client->setNumbers("CCD_FRAME", {{"X", 0}, {"Y", 0}, {"WIDTH", 64}, {"HEIGHT", 32}});
    const size_t before = m_client->blobCount();
    m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 30}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_EXPOSURE", IPS_BUSY); }, 10000ms)) << log();
    m_client->press("CCD_ABORT_EXPOSURE", "ABORT");
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_EXPOSURE", IPS_IDLE) && stateIs("CCD_ABORT_EXPOSURE", IPS_OK); },
                        10000ms))
        << log();
    EXPECT_EQ(m_client->blobCount(), before);
    EXPECT_FALSE(expose(0.05).empty());
}

TEST_F(IndiDriverProcess, SendsGuidePulsesOnBothAxes)
{
    startCamera();
    startServer();
    connect();
    struct Case {
        const char* property;
        const char* element;
        double milliseconds;
    } cases[] = {{"TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", 300}, {"TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const auto start = std::chrono::steady_clock::now();
        m_client->setNumbers(c.property, {{c.element, c.milliseconds}});
        ASSERT_TRUE(waitFor([&] { return stateIs(c.property, IPS_BUSY); }, 5000ms)) << log();
        ASSERT_TRUE(waitFor([&] { return !stateIs(c.property, IPS_BUSY); }, 10000ms)) << log();
        EXPECT_NE(m_client->state(c.property), IPS_ALERT);
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  c.milliseconds / 1000.0);
    }
}

// The GSENSE4040's HDR readout holds two gain layers: one FITS file, the
// second layer in an extension of its own.
TEST_F(IndiDriverProcess, SendsBothLayersOfATwoLayerImage)
{
    startCamera({"--model", "BrisaCMOS"});
    startServer();
    connect();
    m_client->press("KV_READOUT_MODE", "MODE_0");
    m_client->setNumbers("CCD_FRAME", {{"X", 0}, {"Y", 0}, {"WIDTH", 256}, {"HEIGHT", 128}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_FRAME", IPS_OK) && m_client->number("CCD_FRAME", "WIDTH") == 256; },
                        10000ms))
        << log();
    const std::vector<char> image = expose(0.05);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(verify(image), "");
    FitsFile fits(image);
    ASSERT_EQ(fits.hdus(), 2);
    EXPECT_EQ(fits.number("NLAYERS"), 2);
    EXPECT_EQ(fits.number("NAXIS1"), 256);
    ASSERT_TRUE(fits.moveTo(2));
    EXPECT_EQ(fits.text("EXTNAME"), "LAYER1");
    EXPECT_EQ(fits.number("NAXIS1"), 256);
    EXPECT_EQ(fits.number("NAXIS2"), 128);
    EXPECT_EQ(fits.text("INSTRUME"), "BrisaCMOS");
}

// A camera that vanishes while connected is an alert to the client, and the
// driver carries on: the camera that comes back is taken up again.
TEST_F(IndiDriverProcess, ReportsACameraThatDisappearsAsAnAlert)
{
    startCamera();
    startServer();
    connect();
    ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA_STATUS", IPS_OK); }, 10000ms)) << log();
    m_kvsim->signal(SIGTERM);
    ASSERT_EQ(m_kvsim->wait(5000ms), 0);
    ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA_STATUS", IPS_ALERT); }, 60000ms)) << log();
    EXPECT_TRUE(m_client->saidSomething("The camera stopped answering")) << log();
    EXPECT_EQ(m_server->wait(0ms), -1) << "indiserver ended: " << m_server->err();
    EXPECT_EQ(m_server->err().find("restart"), std::string::npos) << m_server->err();

    startCamera();
    ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA_STATUS", IPS_OK); }, 60000ms)) << log();
    EXPECT_TRUE(m_client->saidSomething("The camera answers again")) << log();
}

// A camera that restarts (rebooted, or its kvsim killed and started again at
// the same address) or whose link pauses: the client sees it away and back,
// an exposure the camera lost fails at once, and the next one is taken
// without the client connecting again, labelled with the set-point and filter
// the camera has (set again by the library).
TEST_F(IndiDriverProcess, CarriesOnByItselfAfterTheCameraRestartsOrItsLinkPauses)
{
    startObservedCamera({"--config", m_config});
    startServer();
    connect();
    smallFrame();
    m_client->setNumbers("CCD_TEMP_RAMP", {{"RAMP_SLOPE", 0}, {"RAMP_THRESHOLD", 0.5}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_TEMP_RAMP", IPS_OK); }, 10000ms)) << log();
    m_client->setNumbers("CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", 5.0}});
    ASSERT_TRUE(waitFor([&] { return m_client->number("KV_COOLER_SETPOINT", "SETPOINT") == 5.0; }, 20000ms)) << log();
    m_client->setTexts("FILTER_NAME", {{"FILTER_SLOT_NAME_3", "Red"}});
    m_client->setNumbers("FILTER_SLOT", {{"FILTER_SLOT_VALUE", 3}});
    ASSERT_TRUE(waitFor([&] { return stateIs("FILTER_SLOT", IPS_OK) && m_client->number("FILTER_SLOT", "FILTER_SLOT_VALUE") == 3; },
                        20000ms))
        << log();

    struct Case {
        const char* fault;
        bool exposureLost;
    } const cases[] = {{"reboot", true}, {"restart", true}, {"pause", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const size_t before = m_client->blobCount();
        // Long enough that an exposure lost and left to its end would outlast the wait below.
        m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", c.exposureLost ? 120.0 : 1.0}});
        ASSERT_TRUE(waitFor([&] { return stateIs("CCD_EXPOSURE", IPS_BUSY); }, 10000ms)) << log();
        ASSERT_TRUE(cameraIdle(10000ms, false)) << "the camera does not expose: " << log();
        const std::string fault = c.fault;
        if (fault == "reboot") {
            m_kvsim->type("reboot 0.5");
            ASSERT_TRUE(m_kvsim->waitForOutput("rebooting", 10000ms)) << m_kvsim->out();
        } else if (fault == "pause") {
            m_kvsim->type("pause 0.3");
            ASSERT_TRUE(m_kvsim->waitForOutput("link paused", 10000ms)) << m_kvsim->out();
        } else {
            m_kvsim->signal(SIGTERM);
            ASSERT_EQ(m_kvsim->wait(5000ms), 0);
            ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA_STATUS", IPS_ALERT); }, 30000ms)) << log();
            startObservedCamera({"--config", m_config});
        }
        if (c.exposureLost) {
            ASSERT_TRUE(waitFor([&] { return stateIs("CCD_EXPOSURE", IPS_ALERT); }, 40000ms)) << log();
            EXPECT_EQ(m_client->blobCount(), before);
        } else {
            ASSERT_TRUE(waitFor([&] { return m_client->blobCount() > before && stateIs("CCD_EXPOSURE", IPS_OK); },
                                30000ms))
                << log();
        }
        ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA_STATUS", IPS_OK); }, 30000ms)) << log();

        // What the library set again shows, and labels the next exposure.
        const std::vector<char> image = expose(0.05);
        ASSERT_FALSE(image.empty());
        FitsFile fits(image);
        EXPECT_EQ(fits.text("FILTER"), "Red");
        EXPECT_EQ(fits.number("SET-TEMP"), 5.0);
        EXPECT_EQ(m_client->on("CCD_COOLER", "COOLER_ON"), true);
        EXPECT_TRUE(waitFor([&] { return stateIs("FILTER_SLOT", IPS_OK) && m_client->number("FILTER_SLOT", "FILTER_SLOT_VALUE") == 3; },
                            20000ms))
            << log();
    }
    EXPECT_TRUE(m_client->saidSomething("The camera restarted during the exposure")) << log();
    EXPECT_TRUE(m_client->saidSomething("is set again")) << log();
}

// INDI shortens its polling period for an exposure shorter than it; the
// driver keeps polling at the period the client set, whatever the frames.
TEST_F(IndiDriverProcess, PollsAtItsPeriodAfterBiasAndShortFrames)
{
    startObservedCamera({"--config", m_config});
    startServer();
    connect();
    smallFrame();
    pressAndWait("CCD_FRAME_TYPE", "FRAME_BIAS");
    ASSERT_FALSE(expose(1).empty());
    pressAndWait("CCD_FRAME_TYPE", "FRAME_LIGHT");
    for (const double seconds : {0.001, 0.1})
        ASSERT_FALSE(expose(seconds).empty()) << seconds;

    // Four polls of 500 ms: the temperature four times, at least three
    // periods apart in all, and a few requests each.
    const size_t requests = requestsReceived();
    const size_t updates = m_client->updates("CCD_TEMPERATURE");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return m_client->updates("CCD_TEMPERATURE") >= updates + 4; }, 10000ms)) << log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t asked = requestsReceived() - requests;
    EXPECT_GE(took, 1.4) << "four temperature updates in " << took << " s";
    EXPECT_LE(asked, 12u) << asked << " requests in " << took << " s";
}

// On a slow link the image takes seconds to come; meanwhile the driver still
// answers: a second client (indi_getprop) and a guide pulse, before the BLOB.
TEST_F(IndiDriverProcess, AnswersClientsWhileAnImageDownloadsOnASlowLink)
{
    startObservedCamera({"--model", "Brisa"});
    startServer();
    connect();
    smallFrame();
    // A link this slow answers every request 1.5 s late, the download's first
    // among them (within the library's 2 s before it asks again).
    m_kvsim->type("delay 1500");
    ASSERT_TRUE(m_kvsim->waitForOutput("answers delayed by 1500 ms", 10000ms)) << m_kvsim->out();
    const size_t before = m_client->blobCount();
    const size_t mark = m_client->arrivals().size();
    m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 0.01}});
    ASSERT_TRUE(m_kvsim->waitForOutput("StartDownload", 60000ms)) << log();

    // One element named: indi_getprop ends once it has it (a pattern waits out the time-out).
    ChildProcess getprop(INDI_GETPROP_EXECUTABLE, {"-p", std::to_string(m_port), "-t", "10",
                                                   std::string(c_device) + ".CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE"});
    ASSERT_EQ(getprop.wait(20000ms), 0) << getprop.err();
    EXPECT_NE(getprop.out().find("CCD_TEMPERATURE_VALUE="), std::string::npos) << getprop.out();
    EXPECT_EQ(m_client->blobCount(), before) << "indi_getprop was answered only once the image had come";

    m_client->setNumbers("TELESCOPE_TIMED_GUIDE_NS", {{"TIMED_GUIDE_N", 100}});
    ASSERT_TRUE(waitFor([&] { return m_client->blobCount() > before && stateIs("CCD_EXPOSURE", IPS_OK); }, 60000ms))
        << log();
    ASSERT_TRUE(waitFor([&] { return !stateIs("TELESCOPE_TIMED_GUIDE_NS", IPS_BUSY); }, 20000ms)) << log();
    EXPECT_NE(m_client->state("TELESCOPE_TIMED_GUIDE_NS"), IPS_ALERT) << log();
    const std::vector<std::string> arrivals = m_client->arrivals();
    const auto from = arrivals.begin() + static_cast<long>(mark);
    const auto guide = std::find(from, arrivals.end(), "TELESCOPE_TIMED_GUIDE_NS");
    const auto image = std::find(from, arrivals.end(), "BLOB CCD1");
    EXPECT_LT(guide - arrivals.begin(), image - arrivals.begin()) << "the guide pulse was answered after the image";
}

// An address that is none is refused as it is typed, with the reason, and the
// one kept before stays.
TEST_F(IndiDriverProcess, RefusesAnAddressThatIsNone)
{
    startServer();
    m_client->setTexts("KV_CAMERA", {{"ADDRESS", c_address}, {"SERIAL", ""}});
    ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA", IPS_OK); }, 10000ms)) << log();
    const std::pair<const char*, const char*> cases[] = {
        {"not-an-ip", "is not a camera's IPv4 address"},
        {"0.0.0.0", "is not the address of one camera"},
        {"255.255.255.255", "is not the address of one camera"},
        {"127.0.0.7:70000", "has no port from 1 to 65535"},
        {"127.0.0.7:", "has no port from 1 to 65535"},
    };
    for (const auto& [address, reason] : cases) {
        SCOPED_TRACE(address);
        m_client->setTexts("KV_CAMERA", {{"ADDRESS", address}, {"SERIAL", ""}});
        EXPECT_TRUE(waitFor([&] { return stateIs("KV_CAMERA", IPS_ALERT) && m_client->saidSomething(address); },
                            10000ms))
            << log();
        EXPECT_TRUE(m_client->saidSomething(reason)) << log();
        EXPECT_EQ(m_client->text("KV_CAMERA", "ADDRESS"), c_address);
        // Back to a good one, so that the next case starts from OK.
        m_client->setTexts("KV_CAMERA", {{"ADDRESS", c_address}, {"SERIAL", ""}});
        ASSERT_TRUE(waitFor([&] { return stateIs("KV_CAMERA", IPS_OK); }, 10000ms)) << log();
    }
}

// A running exposure ends with the driver: disconnected, or stopped as
// indiserver and service managers stop it (SIGTERM).
TEST_F(IndiDriverProcess, AbortsTheExposureWhenDisconnectedOrStopped)
{
    startObservedCamera({"--config", m_config});
    startServer();
    connect();
    for (const std::string how : {"disconnect", "SIGTERM"}) {
        SCOPED_TRACE(how);
        if (how != "disconnect") {
            // Connected again once the driver has defined its camera's properties anew.
            const size_t defined = m_client->updates("KV_CAMERA_STATUS");
            m_client->press("CONNECTION", "CONNECT");
            ASSERT_TRUE(waitFor([&] { return m_client->updates("KV_CAMERA_STATUS") > defined; }, 30000ms)) << log();
        }
        smallFrame();
        m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 60}});
        ASSERT_TRUE(waitFor([&] { return stateIs("CCD_EXPOSURE", IPS_BUSY); }, 10000ms)) << log();
        ASSERT_TRUE(cameraIdle(10000ms, false)) << "the camera does not expose: " << log();
        if (how == "disconnect") {
            m_client->press("CONNECTION", "DISCONNECT");
            ASSERT_TRUE(waitFor([&] { return m_client->on("CONNECTION", "DISCONNECT") == true; }, 20000ms)) << log();
        } else {
            m_server->stopGroup(20000ms);
        }
        EXPECT_TRUE(cameraIdle(10000ms)) << cameraState();
    }
}

// The cooler on connect is the camera's: on at its set-point where the camera
// says it; unknown, neither on nor off, where its firmware does not say.
TEST_F(IndiDriverProcess, ShowsTheCoolerAsTheCameraRunsItWhenConnecting)
{
    struct Case {
        const char* model;
        bool setpointSaid;
    } cases[] = {{"BrisaBC455", true}, {"Brisa", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        if (m_kvsim) {
            m_kvsim->signal(SIGTERM);
            m_kvsim->wait(5000ms);
        }
        // A cooler quick enough for a test.
        std::ofstream(m_config) << "preset: " << c.model
                                << "\nthermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }\n";
        startCamera();
        startServer();
        connect();
        m_client->setNumbers("CCD_TEMP_RAMP", {{"RAMP_SLOPE", 0}, {"RAMP_THRESHOLD", 1}});
        ASSERT_TRUE(waitFor([&] { return stateIs("CCD_TEMP_RAMP", IPS_OK); }, 5000ms)) << log();
        m_client->setNumbers("CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", -10}});
        ASSERT_TRUE(waitFor([&] { return m_client->number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE").value_or(20) < 0; },
                            20000ms))
            << log();

        // Another session of the driver finds the camera cooling.
        m_client.reset();
        m_server->stopGroup(20000ms);
        startServer();
        connect();
        EXPECT_EQ(m_client->on("CCD_COOLER", "COOLER_ON"), c.setpointSaid) << log();
        EXPECT_EQ(m_client->on("CCD_COOLER", "COOLER_OFF"), false);
        if (c.setpointSaid) {
            EXPECT_EQ(m_client->number("KV_COOLER_SETPOINT", "SETPOINT"), -10);
            EXPECT_EQ(m_client->text("KV_COOLER_STATE", "STATE"), "On");
            EXPECT_EQ(m_client->text("KV_COOLER_STATE", "SETPOINT"), "-10.00 C");
        } else {
            EXPECT_FALSE(m_client->has("KV_COOLER_SETPOINT")) << "a set-point the camera never said";
            EXPECT_EQ(m_client->text("KV_COOLER_STATE", "STATE"), "unknown");
            EXPECT_EQ(m_client->text("KV_COOLER_STATE", "SETPOINT"), "unknown");
        }
    }
}

// Formats, gain, snooping and the transfer format as INDI's clients expect them.
TEST_F(IndiDriverProcess, OffersWhatIndiClientsExpect)
{
    startCamera();
    startServer();
    connect();
    // One capture format, the sensor's own, chosen.
    EXPECT_EQ(m_client->on("CCD_CAPTURE_FORMAT", "INDI_MONO"), true);
    // CCD_GAIN holds GAIN alone; the second gain is the driver's own property.
    EXPECT_TRUE(m_client->number("CCD_GAIN", "GAIN").has_value());
    EXPECT_FALSE(m_client->number("CCD_GAIN", "GAIN_LOW").has_value());
    EXPECT_TRUE(m_client->number("KV_GAIN_LOW", "GAIN_LOW").has_value());
    // The IMX455 camera has no offset to set.
    EXPECT_FALSE(m_client->has("CCD_OFFSET"));
    // Nothing snooped but what the client names.
    for (const char* element : {"ACTIVE_TELESCOPE", "ACTIVE_ROTATOR", "ACTIVE_FOCUSER", "ACTIVE_FILTER", "ACTIVE_SKYQUALITY"})
        EXPECT_EQ(m_client->text("ACTIVE_DEVICES", element), "") << element;

    // FITS only: the native format is refused.
    m_client->press("CCD_TRANSFER_FORMAT", "FORMAT_NATIVE");
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_TRANSFER_FORMAT", IPS_ALERT); }, 10000ms)) << log();
    EXPECT_EQ(m_client->on("CCD_TRANSFER_FORMAT", "FORMAT_FITS"), true);
    EXPECT_EQ(m_client->on("CCD_TRANSFER_FORMAT", "FORMAT_NATIVE"), false);

    smallFrame();
    const std::vector<char> image = expose(0.05);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(m_client->lastBlob().first, ".fits");
    FitsFile fits(image);
    EXPECT_FALSE(fits.text("TELESCOP").has_value()) << "a telescope no one named";
}

// CCD_COMPRESSION on: the file comes fpacked (".fits.fz"), smaller, and
// cfitsio reads the image and its header from it.
TEST_F(IndiDriverProcess, CompressesTheImageWhenAsked)
{
    startCamera();
    startServer();
    connect();
    smallFrame(256, 128);
    const std::vector<char> plain = expose(0.05);
    ASSERT_FALSE(plain.empty());
    pressAndWait("CCD_COMPRESSION", "INDI_ENABLED");
    const std::vector<char> packed = expose(0.05);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(m_client->lastBlob().first, ".fits.fz");
    EXPECT_LT(packed.size(), plain.size());
    EXPECT_EQ(verify(packed), "");
    FitsFile fits(packed);
    ASSERT_NE(fits.m_file, nullptr);
    ASSERT_EQ(fits.hdus(), 2);
    ASSERT_TRUE(fits.moveTo(2));
    EXPECT_EQ(fits.imageSize(), std::make_pair(256L, 128L));
    EXPECT_EQ(fits.text("INSTRUME"), "BrisaBC455");
    EXPECT_EQ(fits.text("SERIALNO"), "BC455M-000123-07");
}

// CCD_FAST_TOGGLE with CCD_FAST_COUNT frames: that many images from one exposure request.
TEST_F(IndiDriverProcess, TakesEveryFrameOfAFastExposure)
{
    startCamera();
    startServer();
    connect();
    smallFrame();
    pressAndWait("CCD_FAST_TOGGLE", "INDI_ENABLED");
    m_client->setNumbers("CCD_FAST_COUNT", {{"FRAMES", 3}});
    ASSERT_TRUE(waitFor([&] { return m_client->number("CCD_FAST_COUNT", "FRAMES") == 3; }, 10000ms)) << log();
    const size_t before = m_client->blobCount();
    m_client->setNumbers("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 0.05}});
    ASSERT_TRUE(waitFor([&] { return m_client->blobCount() >= before + 3 && stateIs("CCD_EXPOSURE", IPS_OK) &&
                                     stateIs("CCD_FAST_COUNT", IPS_IDLE); },
                        60000ms))
        << log();
    EXPECT_EQ(m_client->blobCount(), before + 3);
    EXPECT_EQ(m_client->number("CCD_FAST_COUNT", "FRAMES"), 1);
}

// A camera with an offset (the CCD's ADC offset) has CCD_OFFSET; the value
// set is the one the camera reads back, and the FITS header names it.
TEST_F(IndiDriverProcess, SetsTheOffsetOfACameraThatHasOne)
{
    startCamera({"--model", "Brisa"});
    startServer();
    connect();
    ASSERT_TRUE(m_client->has("CCD_OFFSET")) << log();
    EXPECT_EQ(m_client->number("CCD_OFFSET", "OFFSET"), -12);
    m_client->setNumbers("CCD_OFFSET", {{"OFFSET", 20}});
    ASSERT_TRUE(waitFor([&] { return stateIs("CCD_OFFSET", IPS_OK) && m_client->number("CCD_OFFSET", "OFFSET") == 20; },
                        10000ms))
        << log();
    smallFrame();
    const std::vector<char> image = expose(0.05);
    ASSERT_FALSE(image.empty());
    FitsFile fits(image);
    EXPECT_EQ(fits.number("OFFSET"), 20);
}

// Live video as a focusing or planetary program takes it: started and stopped
// from the client, its frames sent to the client and recorded by INDI's
// stream manager to a SER file, and the camera idle once it is stopped.
TEST_F(IndiDriverProcess, StreamsAndRecordsVideoStartedAndStoppedFromAClient)
{
    startObservedCamera({"--config", m_config});
    startServer();
    connect();
    ASSERT_TRUE(m_client->has("CCD_VIDEO_STREAM")) << log();
    smallFrame(64, 32);
    m_client->setNumbers("STREAMING_EXPOSURE", {{"STREAMING_EXPOSURE_VALUE", 0.01}});
    const std::string folder = m_home + "/video";
    m_client->setTexts("RECORD_FILE", {{"RECORD_FILE_DIR", folder}, {"RECORD_FILE_NAME", "focus"}});
    ASSERT_TRUE(waitFor([&] { return m_client->text("RECORD_FILE", "RECORD_FILE_DIR") == folder; }, 10000ms)) << log();

    ASSERT_NO_FATAL_FAILURE(video(true));
    ASSERT_TRUE(waitFor([&] { return m_client->blobCount(".stream") >= 3; }, 20000ms)) << log();
    EXPECT_TRUE(cameraIdle(10000ms, false)) << "the camera does not stream: " << cameraState();

    const size_t streamed = m_client->blobCount(".stream");
    m_client->press("RECORD_STREAM", "RECORD_ON");
    ASSERT_TRUE(waitFor([&] { return m_client->blobCount(".stream") >= streamed + 3; }, 20000ms)) << log();
    m_client->press("RECORD_STREAM", "RECORD_OFF");
    ASSERT_TRUE(waitFor([&] { return m_client->saidSomething("Record Duration"); }, 20000ms)) << log();
    ASSERT_NO_FATAL_FAILURE(video(false));
    ASSERT_TRUE(waitFor([&] { return m_client->saidSomething("Video ended"); }, 20000ms)) << log();
    EXPECT_TRUE(cameraIdle(10000ms)) << cameraState();

    const kvcapture::SerFile recorded = recording(folder);
    EXPECT_GT(recorded.header().frames, 0u);
    EXPECT_EQ(recorded.header().format.width, 64u);
    EXPECT_EQ(recorded.header().format.height, 32u);
    EXPECT_EQ(recorded.header().format.bitDepth, 16u);

    // A recording of so many frames, with no video before: the stream
    // manager starts the video and stops it at the last frame.
    std::filesystem::remove_all(folder);
    m_client->setNumbers("RECORD_OPTIONS", {{"RECORD_FRAME_TOTAL", 5}});
    const size_t ended = messagesSaying("Video ended");
    m_client->press("RECORD_STREAM", "RECORD_FRAME_ON");
    ASSERT_TRUE(waitFor([&] { return messagesSaying("Video ended") > ended; }, 20000ms)) << log();
    EXPECT_TRUE(cameraIdle(10000ms)) << cameraState();
    EXPECT_EQ(recording(folder).header().frames, 5u);

    // An exposure after the video is the chip's window, as before.
    const std::vector<char> image = expose(0.01);
    ASSERT_FALSE(image.empty());
    FitsFile fits(image);
    EXPECT_EQ(fits.imageSize(), std::make_pair(64L, 32L));
}

// A video gives way to an exposure asked for, and ends with the connection.
TEST_F(IndiDriverProcess, StopsTheVideoForAnExposureAndOnDisconnecting)
{
    startObservedCamera({"--config", m_config});
    startServer();
    connect();
    smallFrame(64, 32);
    m_client->setNumbers("STREAMING_EXPOSURE", {{"STREAMING_EXPOSURE_VALUE", 0.01}});
    ASSERT_NO_FATAL_FAILURE(video(true));
    ASSERT_TRUE(waitFor([&] { return m_client->blobCount(".stream") >= 2; }, 20000ms)) << log();
    const std::vector<char> image = expose(0.05);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(FitsFile(image).imageSize(), std::make_pair(64L, 32L));
    EXPECT_EQ(m_client->on("CCD_VIDEO_STREAM", "STREAM_OFF"), true) << log();
    EXPECT_TRUE(m_client->saidSomething("Video ended")) << log();
    EXPECT_TRUE(cameraIdle(10000ms)) << cameraState();

    ASSERT_NO_FATAL_FAILURE(video(true));
    ASSERT_TRUE(waitFor([&] { return cameraState().rfind("sensor state 0/", 0) != 0; }, 10000ms)) << log();
    m_client->press("CONNECTION", "DISCONNECT");
    ASSERT_TRUE(waitFor([&] { return m_client->on("CONNECTION", "DISCONNECT") == true; }, 20000ms)) << log();
    EXPECT_TRUE(cameraIdle(10000ms)) << cameraState();
}

// Sent to the client and saved here (UPLOAD_BOTH): a folder that takes no
// file costs the client nothing, and the client is told the file is missing.
TEST_F(IndiDriverProcess, SendsTheImageWhenSavingItHereFails)
{
    startCamera();
    startServer();
    connect();
    smallFrame();
    std::ofstream(m_home + "/not-a-folder") << "a file";
    const std::string readOnly = m_home + "/read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string writable = m_home + "/images";
    std::filesystem::create_directories(writable);
    struct Case {
        std::string folder;
        bool saved;
    };
    std::vector<Case> cases = {{m_home + "/not-a-folder/images", false}, {writable, true}};
    // The superuser writes in any folder.
    if (::geteuid() != 0)
        cases.insert(cases.begin(), Case{readOnly, false});
    pressAndWait("UPLOAD_MODE", "UPLOAD_BOTH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        m_client->setTexts("UPLOAD_SETTINGS", {{"UPLOAD_DIR", c.folder}, {"UPLOAD_PREFIX", "IMAGE_XXX"}});
        ASSERT_TRUE(waitFor([&] { return m_client->text("UPLOAD_SETTINGS", "UPLOAD_DIR") == c.folder; }, 10000ms))
            << log();
        const size_t refused = messagesSaying("could not be saved in " + c.folder);
        const std::vector<char> image = expose(0.05);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(FitsFile(image).imageSize(), std::make_pair(64L, 32L));
        EXPECT_EQ(messagesSaying("could not be saved in " + c.folder), refused + (c.saved ? 0 : 1)) << log();
        EXPECT_EQ(std::filesystem::exists(c.folder + "/IMAGE_001.fits"), c.saved) << log();
    }
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// Two cameras and none named: the client is told once that there are two,
// and how to choose; the list numbers them by address, whichever answered
// first (.30 after .7, where text order would put it first).
TEST_F(IndiDriverProcess, SaysOnceHowManyCamerasAnswered)
{
    auto second = kvtest::startKvsim(KVSIM_EXECUTABLE, {"--model", "Brisa"}, "127.0.0.30");
    ASSERT_TRUE(second);
    startCamera();
    startServer();
    m_client->press("CONNECTION", "CONNECT");
    ASSERT_TRUE(waitFor([&] { return stateIs("CONNECTION", IPS_ALERT); }, 30000ms)) << log();
    EXPECT_TRUE(m_client->saidSomething("choose one in KV_CAMERAS")) << log();
    EXPECT_EQ(messagesSaying("2 cameras"), 1u) << log();
    EXPECT_TRUE(m_client->on("KV_CAMERAS", "CAMERA_1").has_value()) << log();

    m_client->press("KV_SCAN", "SCAN");
    ASSERT_TRUE(waitFor([&] { return messagesSaying("2 cameras found.") > 0 && stateIs("KV_SCAN", IPS_OK); }, 20000ms))
        << log();
    EXPECT_EQ(messagesSaying("2 cameras found."), 1u) << log();
    const std::pair<const char*, std::string> listed[] = {{"CAMERA_0", std::string(c_address) + ":6363"},
                                                          {"CAMERA_1", "127.0.0.30:6363"}};
    for (const auto& [element, address] : listed) {
        m_client->press("KV_CAMERAS", element);
        EXPECT_TRUE(waitFor([&] { return m_client->text("KV_CAMERA", "ADDRESS") == address; }, 10000ms))
            << element << ": " << log();
    }
    second->signal(SIGTERM);
    second->wait(5000ms);
}

} // namespace
