/*
 * Checks how kv::getProtocolRevision maps a camera's model and firmware revision to a protocol
 * revision, and how kv::Protocol turns a revision into a map of supported features. A table of
 * first revisions per feature is the reference: each Protocol(revision) must hold exactly the
 * features whose start is at or below it, each set true. Further tests cover lookups that must not
 * insert entries, setters that add or overwrite, setFeatureMap replacing the whole map while an
 * earlier copy keeps its own, and which model codes count as the IMX platform.
 */
#include "protocol/frame/KVProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using kv::ICamera;
using kv::Protocol;

namespace {

// Only model and firmware revision are set; every other field keeps what ICamera::Info's default
// construction gives it, so a case depends on just these two inputs.
ICamera::Info cameraInfo(ICamera::Model model, uint32_t firmwareRevision)
{
    ICamera::Info info;
    info.model = model;
    info.firmwareRevision = firmwareRevision;
    return info;
}

// First revision of each feature.
struct FeatureStart {
    Protocol::Feature feature;
    // Signed, so it compares directly with the revisions from -2 upward used in
    // FeatureMapPerRevision; any revision below 1 enables nothing.
    int fromRevision;
};

// Fourteen rows, one per feature. Revision 8, the highest start, enables all fourteen, which is
// why Protocol(8) must hold 14 entries and Protocol(1) only IRLEDToggleSensorSetting.
const std::vector<FeatureStart> c_featureStarts = {
    {Protocol::IRLEDToggleSensorSetting, 1},
    {Protocol::OnChipBinToggleSensorSetting, 2},
    {Protocol::TriggerModeToggleSensorSetting, 2},
    {Protocol::GetSubframeCompactBody, 2},
    {Protocol::ExtendedMessageBodySize, 3},
    {Protocol::PerAxisPulseGuideStatus, 4},
    {Protocol::AutoFanModeToggleSensorSetting, 5},
    {Protocol::ExtendedConfigData, 5},
    {Protocol::FilterWheelErrorCodes, 6},
    {Protocol::GetCameraCapabilitiesCommand, 7},
    {Protocol::ShutterPolarityToggleSensorSetting, 7},
    {Protocol::EnableStatusLEDToggleSensorSetting, 7},
    {Protocol::AdaptiveOpticsErrorCodes, 7},
    {Protocol::ExtendedPacketId, 8},
};

} // namespace

TEST(ProtocolRevision, TableRowsAndFallbacks)
{
    struct Case {
        ICamera::Model model;
        uint32_t firmware;
        int revision;
    };
    // Lets the table feed raw codes such as 2, 10 and 200 as models; all three expect revision 7.
    const auto model = [](int value) { return static_cast<ICamera::Model>(value); };
    // The Brisa rows pin the edges of each firmware band: 0 and 2 give 0, 3 to 8 give 1, 9 gives
    // 2, 10 and 11 give 3, 12 gives 4, 13 to 16 give 5, 17 gives 6, 18 to 20 give 7, 21 gives 8,
    // and 22, 1000 and the uint32 maximum drop back to 7. Vireo, MTC and VireoE reach 8 only at
    // the listed firmware values; every other model, raw code or InvalidCameraModel gives 7.
    const std::vector<Case> cases = {
        {ICamera::Brisa, 0, 0}, {ICamera::Brisa, 2, 0}, {ICamera::Brisa, 3, 1}, {ICamera::Brisa, 8, 1},
        {ICamera::Brisa, 9, 2}, {ICamera::Brisa, 10, 3}, {ICamera::Brisa, 11, 3}, {ICamera::Brisa, 12, 4},
        {ICamera::Brisa, 13, 5}, {ICamera::Brisa, 16, 5}, {ICamera::Brisa, 17, 6}, {ICamera::Brisa, 18, 7},
        {ICamera::Brisa, 20, 7}, {ICamera::Brisa, 21, 8},
        {ICamera::Brisa, 22, 7}, {ICamera::Brisa, 1000, 7},
        {ICamera::Brisa, std::numeric_limits<uint32_t>::max(), 7},
        {ICamera::Vireo, 0, 7}, {ICamera::Vireo, 1, 7}, {ICamera::Vireo, 2, 8}, {ICamera::Vireo, 3, 7},
        {ICamera::MTC, 0, 8}, {ICamera::MTC, 1, 8}, {ICamera::MTC, 2, 7},
        {ICamera::VireoE, 0, 8}, {ICamera::VireoE, 1, 7},
        {ICamera::BrisaPro, 0, 7}, {ICamera::BrisaCMOS, 21, 7}, {ICamera::BrisaBC2020, 0, 7},
        {ICamera::VireoC, 2, 7}, {ICamera::BrisaBC455, 0, 7}, {ICamera::BrisaBC455, 21, 7},
        {ICamera::BrisaBC461, 5, 7}, {model(2), 0, 7}, {model(10), 0, 7}, {model(200), 0, 7},
        {ICamera::InvalidCameraModel, 0, 7},
    };
    for (const Case& c : cases) {
        // Tags a failure with the row's model and firmware, since the check itself reports only
        // the expected and actual revision.
        SCOPED_TRACE(testing::Message() << "model " << c.model << " firmware " << c.firmware);
        EXPECT_EQ(kv::getProtocolRevision(cameraInfo(c.model, c.firmware)), c.revision);
    }
}

TEST(ProtocolRevision, ReadsOnlyModelAndFirmwareRevision)
{
    // Serial number, Wi-Fi firmware and sensor count are set to non-default values, yet Brisa
    // firmware 21 must still give 8, so these fields do not affect the result.
    ICamera::Info info = cameraInfo(ICamera::Brisa, 21);
    info.serialNumber = 99;
    info.wifiFirmwareRevision = 3;
    info.numberOfSensors = 2;
    EXPECT_EQ(kv::getProtocolRevision(info), 8);
}

// Each revision holds exactly the features that start at or below it, all true.
TEST(ProtocolFeatures, FeatureMapPerRevision)
{
    // Covers revisions below the first start (1) and above the last (8); both ends must still
    // match the table-derived map.
    for (int revision = -2; revision <= 10; ++revision) {
        SCOPED_TRACE(revision);
        Protocol::TFeatureMap expected;
        // Only started features get a key, and it is true; absent ones have no key at all, so the
        // map equality below also proves Protocol adds no false entries.
        for (const FeatureStart& start : c_featureStarts)
            if (revision >= start.fromRevision)
                expected[start.feature] = true;
        const Protocol protocol(revision);
        EXPECT_EQ(protocol.getFeatureMap(), expected);
        // getFeatureSupported must agree with the map for every feature, reading an absent key as
        // false.
        for (const FeatureStart& start : c_featureStarts)
            EXPECT_EQ(protocol.getFeatureSupported(start.feature), revision >= start.fromRevision);
    }
    // Spot checks of the derived sizes: -1 gives an empty map, 1 one entry, 8 all fourteen.
    EXPECT_TRUE(Protocol(-1).getFeatureMap().empty());
    EXPECT_EQ(Protocol(1).getFeatureMap().size(), 1u);
    EXPECT_EQ(Protocol(8).getFeatureMap().size(), 14u);
}

TEST(ProtocolFeatures, RevisionsOfTheDocumentedCameras)
{
    // Both steps chained on real camera descriptions: Brisa 21 maps to 8, which has
    // ExtendedPacketId, while Brisa 22 falls back to 7, which lacks it.
    const Protocol brisa21(kv::getProtocolRevision(cameraInfo(ICamera::Brisa, 21)));
    const Protocol brisa22(kv::getProtocolRevision(cameraInfo(ICamera::Brisa, 22)));
    EXPECT_TRUE(brisa21.getFeatureSupported(Protocol::ExtendedPacketId));
    EXPECT_FALSE(brisa22.getFeatureSupported(Protocol::ExtendedPacketId));

    // Brisa 12 maps to revision 4 and 13 to 5, the revision at which ExtendedConfigData starts.
    const Protocol brisa12(kv::getProtocolRevision(cameraInfo(ICamera::Brisa, 12)));
    const Protocol brisa13(kv::getProtocolRevision(cameraInfo(ICamera::Brisa, 13)));
    EXPECT_FALSE(brisa12.getFeatureSupported(Protocol::ExtendedConfigData));
    EXPECT_TRUE(brisa13.getFeatureSupported(Protocol::ExtendedConfigData));
}

TEST(ProtocolFeatures, LookupDoesNotInsertAndSettersReplace)
{
    Protocol protocol(1);
    // A lookup of an absent feature returns false without adding a key: the map stays at one entry
    // with no ExtendedPacketId.
    EXPECT_FALSE(protocol.getFeatureSupported(Protocol::ExtendedPacketId));
    EXPECT_EQ(protocol.getFeatureMap().size(), 1u);
    EXPECT_EQ(protocol.getFeatureMap().count(Protocol::ExtendedPacketId), 0u);

    // setFeatureSupported adds a key when absent and overwrites when present; one add plus one
    // overwrite leaves 2 entries.
    protocol.setFeatureSupported(Protocol::ExtendedPacketId, true);
    EXPECT_TRUE(protocol.getFeatureSupported(Protocol::ExtendedPacketId));
    protocol.setFeatureSupported(Protocol::IRLEDToggleSensorSetting, false);
    EXPECT_FALSE(protocol.getFeatureSupported(Protocol::IRLEDToggleSensorSetting));
    EXPECT_EQ(protocol.getFeatureMap().size(), 2u);

    // The copy is taken before setFeatureMap, so the last check shows that replacing one
    // Protocol's map leaves the copy's map as it was.
    const Protocol copy = protocol;
    // setFeatureMap replaces rather than merges: ExtendedPacketId disappears and only
    // FilterWheelErrorCodes remains.
    protocol.setFeatureMap({{Protocol::FilterWheelErrorCodes, true}});
    EXPECT_EQ(protocol.getFeatureMap().size(), 1u);
    EXPECT_TRUE(protocol.getFeatureSupported(Protocol::FilterWheelErrorCodes));
    EXPECT_FALSE(protocol.getFeatureSupported(Protocol::ExtendedPacketId));
    EXPECT_TRUE(copy.getFeatureSupported(Protocol::ExtendedPacketId));
}

TEST(ProtocolRevision, IsIMXPlatformOnlyFor455And461)
{
    // Sweeps every 8-bit code; only 9 and 11 may report the IMX platform, and the named checks
    // below put BrisaBC455 and BrisaBC461 on it and BrisaBC2020 off it.
    for (int value = 0; value <= 255; ++value) {
        const auto model = static_cast<ICamera::Model>(value);
        EXPECT_EQ(kv::isIMXPlatform(model), value == 9 || value == 11) << value;
    }
    EXPECT_FALSE(kv::isIMXPlatform(ICamera::BrisaBC2020));
    EXPECT_TRUE(kv::isIMXPlatform(ICamera::BrisaBC455));
    EXPECT_TRUE(kv::isIMXPlatform(ICamera::BrisaBC461));
}
