/*
 * Tests the firmware-model rules. detect_version maps a software version text to a hardware
 * generation "2.0" or "2.5", or to an empty string. get_device_info combines a software version
 * with an optional hardware version into a record of device kind, versions, firmware tag with
 * changelog and an optional http_update. Both are table-driven, and each row gives what the rule
 * that first matches must produce. to_json is checked to leave out members the record does not
 * hold.
 */
#include <gtest/gtest.h>

#include "device/model/device_info.hpp"

namespace {

struct DetectCase {
    const char* text;
    const char* expected;
};

class DetectVersion : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectVersion, GivesTheGenerationOrNothing) {
    EXPECT_EQ(vx::model::detect_version(GetParam().text), GetParam().expected) << GetParam().text;
}

// A major of 4 or 10, a text prefix, or a missing major or minor gives an empty result. Text after
// the digits, as in "2.09x" or "3.02 beta", does not stop detection.
INSTANTIATE_TEST_SUITE_P(Table, DetectVersion,
                         testing::Values(DetectCase{"3.10", "2.0"}, DetectCase{"3.1", "2.0"},
                                         DetectCase{"3.100", "2.0"}, DetectCase{"2.0", "2.0"},
                                         DetectCase{"2.00", "2.0"}, DetectCase{"2.09x", "2.0"},
                                         DetectCase{"6.10", "2.0"}, DetectCase{"6.12a", "2.0"},
                                         DetectCase{"6.0", "2.0"}, DetectCase{"2.01", "2.5"},
                                         DetectCase{"6.15", "2.5"}, DetectCase{"3.02 beta", "2.5"},
                                         DetectCase{"4.02", ""}, DetectCase{"10.1", ""},
                                         DetectCase{"ver3.10", ""}, DetectCase{"", ""}, DetectCase{"3.", ""},
                                         DetectCase{"3", ""}, DetectCase{".3", ""}, DetectCase{"2.010", "2.5"}));

// An absent hw selects the one-argument overload. An absent tag means neither fw_tag nor a
// changelog, and http_update says whether the record carries that member.
struct IdentifyCase {
    const char* sw;
    std::optional<const char*> hw;
    const char* device;
    const char* hw_version;
    std::optional<const char*> tag;
    bool http_update;
};

class GetDeviceInfo : public testing::TestWithParam<IdentifyCase> {};

TEST_P(GetDeviceInfo, FollowsTheFirstRuleThatHolds) {
    const auto& c = GetParam();
    // An empty hw text is a different case from none: "2.03" with "" gives "?" and an empty
    // hw_version.
    const auto info =
        c.hw ? vx::model::get_device_info(c.sw, std::string_view(*c.hw)) : vx::model::get_device_info(c.sw);
    EXPECT_EQ(info.device, c.device);
    EXPECT_EQ(info.hw_version, c.hw_version);
    EXPECT_EQ(info.sw_version, c.sw);
    ASSERT_EQ(info.fw_tag.has_value(), c.tag.has_value());
    EXPECT_EQ(info.fw_changelog.has_value(), c.tag.has_value());
    if (c.tag) {
        EXPECT_EQ(*info.fw_tag, *c.tag);
        // The changelog must mention the tag it belongs to.
        EXPECT_NE(info.fw_changelog->find(*c.tag), std::string::npos);
    }
    EXPECT_EQ(info.http_update.has_value(), c.http_update);
    EXPECT_EQ(info.needs_http_update(), c.http_update);
}

// A lower-case "qz" or "tamo" suffix selects QZ or TAMO, while an upper-case one is ignored. hw
// "4.0" gives VX with http_update whatever the software version. "Pelto" needs that exact case
// together with hw 1.1. hw 3.5 and 3.6 share tag vx35, and "3.5+" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, GetDeviceInfo,
    testing::Values(
        IdentifyCase{"6.12a", std::nullopt, "QZ", "2.0", std::nullopt, false},
        IdentifyCase{"6.1", std::nullopt, "VX", "2.0", "vx20", false},
        IdentifyCase{"6.15", std::nullopt, "QZ", "2.5", std::nullopt, false},
        IdentifyCase{"3.01", std::nullopt, "VX", "2.5", "vx25", false},
        IdentifyCase{"2.03", "", "?", "", std::nullopt, false},
        IdentifyCase{"1.16", std::nullopt, "?", "", std::nullopt, false},
        IdentifyCase{"1.16", "3.6", "VX", "3.6", "vx35", false},
        IdentifyCase{"1.16qz", "3.6", "QZ", "3.6", std::nullopt, false},
        IdentifyCase{"1.16tamo", "3.8", "TAMO", "3.8", std::nullopt, false},
        IdentifyCase{"1.16QZ", "3.6", "VX", "3.6", "vx35", false},
        IdentifyCase{"1.16TAMO", "3.5", "VX", "3.5", "vx35", false},
        IdentifyCase{"1.16", "3.5+", "?", "3.5+", std::nullopt, false},
        IdentifyCase{"1.16", "3.0", "VX", "3.0", "vx30", false},
        IdentifyCase{"anything", "4.0", "VX", "4.0", "vx40", true},
        IdentifyCase{"2.1Pelto", "1.1", "Pelto", "1.1", "pelto", true},
        IdentifyCase{"2.1pelto", "1.0", "?", "1.0", std::nullopt, false},
        IdentifyCase{"6.15", "2.5", "QZ", "2.5", std::nullopt, false},
        IdentifyCase{"6.10", "2.0", "QZ", "2.0", std::nullopt, false}));

TEST(DeviceInfoJson, LeavesAbsentMembersOut) {
    // With hw 3.6 the record has tag vx35 and no http_update key, while hw 4.0 writes http_update
    // as true.
    const auto record = vx::model::to_json(vx::model::get_device_info("1.16", "3.6"));
    EXPECT_EQ(record["device"], "VX");
    EXPECT_EQ(record["fw_tag"], "vx35");
    EXPECT_FALSE(record.contains("http_update"));
    EXPECT_TRUE(vx::model::to_json(vx::model::get_device_info("x", "4.0"))["http_update"].get<bool>());
}

}  // namespace
