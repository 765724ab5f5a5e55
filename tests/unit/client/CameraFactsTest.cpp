#include "client/CameraFacts.h"

#include "protocol/frame/NetEndpoint.h"
#include "protocol/frame/UsbEndpoint.h"

#include <gtest/gtest.h>

namespace {

// The texts come from the library's own endpoints, so a change of their
// wording shows here and not as an empty address in kvcam or the INDI driver.
TEST(CameraFacts, NetworkAddressIsReadFromTheLibrarysConnectionText)
{
    EXPECT_EQ(kvclient::networkAddress(kv::NetEndpoint("192.168.0.50", 6363, 0).toString()), "192.168.0.50:6363");
    EXPECT_EQ(kvclient::networkAddress(kv::UsbEndpoint(0, 0, kv::UsbEndpoint::noHandle(), "FT1234XYA").toString()), "");
    const struct {
        const char* info;
        const char* address;
    } cases[] = {
        {"Net: ip=\"127.0.0.2\", port=6364", "127.0.0.2:6364"},
        {"", ""},
        {"Net: ip=\"127.0.0.2\", port=", ""},
        {"Net: ip=\"127.0.0.2, port=6363", ""},
        {"Net: port=6363", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvclient::networkAddress(c.info), c.address) << c.info;
}

} // namespace
