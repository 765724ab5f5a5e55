#include "client/Address.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(CameraAddress, ReadsAnAddressWithOrWithoutItsPort)
{
    const struct {
        const char* text;
        const char* ip;
        uint16_t port;
    } cases[] = {
        {"192.168.0.50", "192.168.0.50", 6363},
        {"192.168.0.50:6400", "192.168.0.50", 6400},
        {"10.88.0.5:1", "10.88.0.5", 1},
        {"127.0.0.100:65535", "127.0.0.100", 65535},
    };
    for (const auto& c : cases) {
        const kvclient::CameraAddress address = kvclient::parseCameraAddress(c.text);
        EXPECT_EQ(address.ip, c.ip) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    EXPECT_EQ(kvclient::parseCameraAddress("192.168.0.50", 7000).text(), "192.168.0.50:7000");
    // A port in the text is the one used, not added to the default.
    EXPECT_EQ(kvclient::parseCameraAddress("127.0.0.100:6363", 6363).text(), "127.0.0.100:6363");
}

TEST(CameraAddress, RefusesWhatIsNoOneCamerasAddressSayingWhy)
{
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "is not a camera's IPv4 address"},
        {"nonsense", "'nonsense' is not a camera's IPv4 address"},
        {"camera.local", "is not a camera's IPv4 address"},
        {"192.168.0", "is not a camera's IPv4 address"},
        {"::1", "is not a camera's IPv4 address"},
        {"0.0.0.0", "'0.0.0.0' is not the address of one camera"},
        {"255.255.255.255:6363", "'255.255.255.255' is not the address of one camera"},
        {"192.168.0.50:", "has no port from 1 to 65535"},
        {"192.168.0.50:0", "has no port from 1 to 65535"},
        {"192.168.0.50:65536", "has no port from 1 to 65535"},
        {"192.168.0.50:63x", "has no port from 1 to 65535"},
        {"192.168.0.50:-1", "has no port from 1 to 65535"},
        {"192.168.0.50:99999999999999999999", "has no port from 1 to 65535"},
    };
    for (const auto& c : cases) {
        try {
            kvclient::parseCameraAddress(c.text);
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

} // namespace
