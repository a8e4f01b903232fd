// The settings file's text: the exact layout written, and what reading makes
// of well-formed, odd and damaged files.
#include "device/settings/file.hpp"

#include <gtest/gtest.h>


namespace {

using nlohmann::ordered_json;

// DEFAULTS is an ordered JSON object, so items() yields keys in insertion order; this is the order
// written, and the order read results come back in.
TEST(SettingsFile, TheDefaultsAreTheControllersFactoryLoginInTheirOrder) {
    EXPECT_EQ(vx::settings::DEFAULTS.at("username"), "admin");
    EXPECT_EQ(vx::settings::DEFAULTS.at("password"), "pulso");
    std::vector<std::string> keys;
    for (const auto& [key, value] : vx::settings::DEFAULTS.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ip_address", "username", "password", "firmwares",
                                              "firmware", "geometry"}));
}

// The password is absent from the written text, as it is never saved; indentation is two spaces,
// ": " separates key and value, and no newline follows the closing brace.
TEST(SettingsFile, DefaultsAreWrittenToTheCharacter) {
    EXPECT_EQ(vx::settings::format_settings(vx::settings::DEFAULTS),
              "{\n"
              "  \"ip_address\": \"192.168.1.100\",\n"
              "  \"username\": \"admin\",\n"
              "  \"firmwares\": [],\n"
              "  \"firmware\": \"\",\n"
              "  \"geometry\": \"1048x372+175+175\"\n"
              "}");
}

TEST(SettingsFile, SequencesNestingAndEscapes) {
    ordered_json config = vx::settings::DEFAULTS;
    config["firmwares"] = {"C:\\fw\\a.bin", "/home/j\xc3\xbcrgen/b.bin", "/tmp/\xf0\x9f\x94\xa5.bin"};
    config["firmware"] = "/tmp/\xc3\x9f\xe2\x82\xac.bin";
    config["extra"] = {{"list", {1, 2}}, {"empty", ordered_json::object()}};
    EXPECT_EQ(vx::settings::format_settings(config),
              "{\n"
              "  \"ip_address\": \"192.168.1.100\",\n"
              "  \"username\": \"admin\",\n"
              "  \"firmwares\": [\n"
              "    \"C:\\\\fw\\\\a.bin\",\n"
              "    \"/home/j\\u00fcrgen/b.bin\",\n"
              "    \"/tmp/\\ud83d\\udd25.bin\"\n"
              "  ],\n"
              "  \"firmware\": \"/tmp/\\u00df\\u20ac.bin\",\n"
              "  \"geometry\": \"1048x372+175+175\",\n"
              "  \"extra\": {\n"
              "    \"list\": [\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"empty\": {}\n"
              "  }\n"
              "}");
}

// Reading the written text restores every key, unknown ones included, in the same order; password,
// left out when writing, returns as the default, and since the file held none, holds_unsaved stays
// false.
TEST(SettingsFile, WrittenTextReadsBackTheSame) {
    ordered_json config = vx::settings::DEFAULTS;
    config["firmwares"] = {"/a \xe2\x98\x83.bin"};
    config["other"] = "x";
    auto back = vx::settings::parse_settings(vx::settings::format_settings(config));
    ASSERT_TRUE(back);
    config["password"] = vx::settings::DEFAULTS.at("password");  // never written, so back to default
    EXPECT_EQ(back->config, config);
    EXPECT_FALSE(back->holds_unsaved);
}

// One reading case; expected is compared with dump() of the result, so key order and spacing must
// match exactly.
struct ReadCase {
    const char* name;
    const char* text;
    bool parses;
    const char* expected;  // the settings read, as compact JSON (when parses)
    bool holds_unsaved = false;  // the file holds a member never written back
};

class SettingsRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, Reads) {
    const auto& c = GetParam();
    auto config = vx::settings::parse_settings(c.text);
    // has_value must match parses exactly; a failed read has no fields to check.
    ASSERT_EQ(config.has_value(), c.parses);
    if (c.parses) {
        EXPECT_EQ(config->config.dump(), c.expected);
        EXPECT_EQ(config->holds_unsaved, c.holds_unsaved);
    }
}


// Missing keys are filled from DEFAULTS in their order, unknown keys following; any password in
// the file, even one of a wrong type that is not used, sets holds_unsaved; values of a wrong type
// keep their defaults while firmwares drops only non-string entries; a leading byte order mark is
// skipped; truncated, empty, non-object, non-UTF-8 and very deeply nested text all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    testing::Values(
        ReadCase{"only_geometry", R"({"geometry": "800x400+1+2"})", true,
                 R"({"ip_address":"192.168.1.100","username":"admin","password":"pulso","firmwares":[],"firmware":"","geometry":"800x400+1+2"})"},
        ReadCase{"other_order_and_unknown",
                 R"({"zz": [1], "geometry": "1x1+0+0", "firmware": "f", "ip_address": "10.0.0.1"})", true,
                 R"({"ip_address":"10.0.0.1","username":"admin","password":"pulso","firmwares":[],"firmware":"f","geometry":"1x1+0+0","zz":[1]})"},
        ReadCase{"old_password_kept", R"({"password": "secret"})", true,
                 R"({"ip_address":"192.168.1.100","username":"admin","password":"secret","firmwares":[],"firmware":"","geometry":"1048x372+175+175"})",
                 true},
        ReadCase{"old_password_of_another_type_still_held", R"({"password": 7})", true,
                 R"({"ip_address":"192.168.1.100","username":"admin","password":"pulso","firmwares":[],"firmware":"","geometry":"1048x372+175+175"})",
                 true},
        ReadCase{"wrong_types_keep_defaults",
                 R"({"ip_address": 5, "firmwares": ["a", 3, null, "b"], "firmware": ["x"], "geometry": {}})", true,
                 R"({"ip_address":"192.168.1.100","username":"admin","password":"pulso","firmwares":["a","b"],"firmware":"","geometry":"1048x372+175+175"})"},
        ReadCase{"byte_order_mark", "\xef\xbb\xbf{\"username\": \"root\"}", true,
                 R"({"ip_address":"192.168.1.100","username":"root","password":"pulso","firmwares":[],"firmware":"","geometry":"1048x372+175+175"})"},
        ReadCase{"truncated", "{\n  \"ip_address\": \"10.0", false, ""},
        ReadCase{"empty", "", false, ""},
        ReadCase{"not_an_object", "[1, 2]", false, ""},
        ReadCase{"latin1_bytes", "{\"firmware\": \"/tmp/\xfc.bin\"}", false, ""},
        ReadCase{"too_deep", "{\"a\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                 false, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
