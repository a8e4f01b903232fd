/*
 * Checks the JSON written for discovered controllers and for one identified controller. Each field
 * appears under its own name, unset members are left out except http_update, and an empty list is
 * written as "[]". Text is made valid UTF-8 and characters that drive or reorder a terminal are
 * escaped. Records are built by parse_discovery_reply from sample datagrams, so the tests also fix
 * how a reply's lines map to fields.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/json_output.hpp"
#include "device/discovery/reply.hpp"

namespace {

// Dereferences the parse result unchecked, so every datagram passed here must parse. local_address
// is then set to a known value for the comparison.
vx::discovery::device_data reply(std::string_view datagram) {
    auto record = *vx::discovery::parse_discovery_reply(datagram, "192.168.1.100", "192.168.1.20");
    record.local_address = "192.168.1.20";
    return record;
}

TEST(DiscoveryJson, EveryFieldOfTheRecordUnderItsOwnName) {
    // The reply's lines are name, MAC, software version and hardware version. The MAC's dashes
    // become colons, and device, tag, changelog and http_update follow from the versions.
    const auto text = vx::cli::discovery_json({reply("Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.6\r\n")});
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"([{
        "ip_address": "192.168.1.100", "name": "Office", "mac_address": "00:04:A3:11:22:33",
        "hw_version": "3.6", "sw_version": "1.16", "device": "VX", "fw_tag": "vx35",
        "fw_changelog": "https://www.vexaboard.example/changelog/vx35/", "http_update": false,
        "local_address": "192.168.1.20"}])"));
}

TEST(DiscoveryJson, UnsetMembersLeftOutAndHttpUpdateAlwaysThere) {
    // An unknown kind: no firmware tag, no changelog, no HTTP upload.
    const auto object = vx::cli::discovery_object(reply("Odd\nAA-BB\nx\n9.9\n"));
    EXPECT_FALSE(object.contains("fw_tag"));
    EXPECT_FALSE(object.contains("fw_changelog"));
    EXPECT_EQ(object.at("http_update"), false);
    EXPECT_EQ(object.at("device"), "?");
}

TEST(DiscoveryJson, NoControllersIsAnEmptyArray) { EXPECT_EQ(vx::cli::discovery_json({}), "[]\n"); }

TEST(DiscoveryJson, InvalidUtf8BecomesReplacementCharactersAndControlsAreEscaped) {
    auto record = reply("K\xc3\xbc" "che\n00-04\n1.16\n3.5\n");
    record.name = "Gar\xff" "age\x1b[2J";  // as a record may hold it, whatever its source
    const std::string text = vx::cli::discovery_json({record});
    // No raw ESC byte remains in the output. The invalid 0xFF byte becomes U+FFFD, while ESC is
    // escaped and reads back as itself.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    const auto parsed = nlohmann::json::parse(text);  // throws on invalid UTF-8
    EXPECT_EQ(parsed[0]["name"], "Gar\xef\xbf\xbd" "age\x1b[2J");
}

// JSON leaves DEL, C1 controls and the characters that reorder or hide text
// as they are; written as escapes, the line is safe on a terminal and reads
// back the same.
TEST(DiscoveryJson, CharactersThatDriveOrReorderATerminalAreEscaped) {
    auto record = reply("Office\n00-04\n1.16\n3.5\n");
    record.name = "a\x7f" "b\u009b" "c\u202e" "d\u2066e\u200b";
    const std::string text = vx::cli::discovery_json({record});
    EXPECT_NE(text.find(R"("name":"a\u007fb\u009bc\u202ed\u2066e\u200b")"), std::string::npos) << text;
    // Reading the escapes back gives the original name, so escaping loses nothing.
    EXPECT_EQ(nlohmann::json::parse(text)[0]["name"], record.name);
}

TEST(DiscoveryJson, NonAsciiNamesStayUtf8) {
    // Non-ASCII letters stay as raw UTF-8 bytes, not escapes. Versions 2.3 and 4.0 give
    // http_update true, unlike 1.16 and 3.6 above.
    const std::string text = vx::cli::discovery_json({reply("K\xc3\xbc" "che\n00-04\n2.3\n4.0\n")});
    EXPECT_NE(text.find("K\xc3\xbc" "che"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)[0]["http_update"], true);
}

TEST(IdentificationJson, AddressAndTheIdentificationRecord) {
    // identification_object writes the address and the identification fields only, with no name,
    // MAC or local address. json_text writes it on one line.
    const auto object = vx::cli::identification_object("10.0.0.5", vx::model::get_device_info("2.3", "4.0"));
    EXPECT_EQ(nlohmann::json::parse(vx::cli::json_text(object)), nlohmann::json::parse(R"({
        "ip_address": "10.0.0.5", "hw_version": "4.0", "sw_version": "2.3", "device": "VX",
        "fw_tag": "vx40", "fw_changelog": "https://www.vexaboard.example/changelog/vx40/",
        "http_update": true})"));
    EXPECT_EQ(vx::cli::json_text(object).find('\n'), std::string::npos);
}

}  // namespace
