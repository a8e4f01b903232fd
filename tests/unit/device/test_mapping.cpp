// The per-generation tables, their lookups and the fixers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.hpp"
#include "device/web/request.hpp"

using nlohmann::ordered_json;

namespace {

// What a controller's page becomes under a generation's tables.
ordered_json page_as(const std::string& version, const std::string& command, const std::string& body) {
    vx::http::Response response;
    response.status = 200;
    response.headers.add("Content-Type", "text/xml");
    response.body = body;
    vx::web::Reply reply = vx::web::make_reply(std::move(response));
    // The fourth argument true drops tags that have no table entry, and the fifth makes a failed
    // parse throw instead of leaving parsed empty.
    vx::web::parse_reply(reply, version, command, true, true);
    // A reply that parsed to nothing becomes a null json, whose empty() is true, so the check
    // after this call catches it.
    return reply.parsed.value_or(ordered_json());
}

// Each pair names an older and a newer generation that are expected to share tables, so a page
// must parse the same under both and the command must map to the same path.
TEST(Tables, GenerationsThatShareTablesReadTheSamePagesAlike) {
    struct Pair {
        const char *older, *newer, *command, *body;
    };
    const Pair pairs[] = {
        {"3.0", "3.5+", "xml_static", "<r><hw>1.0</hw><sw>1.05</sw><pwmf1>5</pwmf1><senssel>1*0*3</senssel></r>"},
        {"3.0", "3.5+", "xml_mac", "<r><ip4>00:04</ip4><auth>3</auth><upgr>0</upgr><userpass>x</userpass></r>"},
        {"3.0", "3.5+", "xml_readings", "<r><vin>234</vin><ind>5</ind><pwm>16</pwm></r>"},
        {"2.0", "2.5", "xml_static", "<r><hw>0</hw><ver>3.10</ver><k7>12</k7></r>"},
        {"2.0", "2.5", "xml_readings", "<r><di0>up</di0><di1>down</di1><di2>up</di2><di3>x</di3><ia16>123</ia16></r>"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.older) + " " + p.command);
        const ordered_json older = page_as(p.older, p.command, p.body);
        // An empty result would make the equality below hold trivially, so a page that yields
        // nothing is ruled out first.
        EXPECT_FALSE(older.empty());
        EXPECT_EQ(older, page_as(p.newer, p.command, p.body));
        EXPECT_EQ(vx::web::get_path(p.older, p.command), vx::web::get_path(p.newer, p.command));
    }
}

// A nullopt row means the generation's path table has an entry but not for that command, for
// example "3.0" has no ind_cgi; each "{}" is a placeholder that fill_path fills in later.
TEST(GetPath, Lookups) {
    struct Row {
        const char* version;
        const char* command;
        std::optional<std::string_view> expected;
    };
    for (const Row& row : {Row{"4.0", "version", "api/v1/read/set/?generalConfig"},
                           Row{"3.5+", "xml_mac", "xml/st.xml"}, Row{"3.0", "xml_static", "xml/stat.xml"},
                           Row{"3.5+", "out", "outs.cgi?out=out{}"}, Row{"2.5", "out", "outs.cgi?out={}"},
                           Row{"2.0", "xml_static", "st2.xml"}, Row{"2.0", "ind_cgi", "ind.cgi?{}"},
                           Row{"3.5+", "reset_to_defaults", "stm.cgi?eeprom_reset=1"},
                           Row{"3.0", "ind_cgi", std::nullopt}, Row{"4.0", "xml_static", std::nullopt},
                           Row{"2.5", "xml_ds", std::nullopt}}) {
        EXPECT_EQ(vx::web::get_path(row.version, row.command), row.expected)
            << row.version << " " << row.command;
    }
}

// "3.5" (unlike "3.5+"), "1.0" and "" have no path table at all, and that throws MissingKeyError
// instead of returning nullopt.
TEST(GetPath, VersionWithoutPathTableIsAMissingKey) {
    for (const char* version : {"3.5", "1.0", ""})
        EXPECT_THROW(vx::web::get_path(version, "version"), vx::MissingKeyError);
}

// A row with a null name expects no entry. The cases cover an unmapped tag, a command with no
// field table such as set_out, and an unknown generation "9.9", which here gives no entry rather
// than throwing.
TEST(MapXml, Lookups) {
    struct Row {
        const char* version;
        const char* command;
        const char* tag;
        const char* name;  // nullptr: no entry
        vx::web::Converter format;
    };
    for (const Row& row : {
             Row{"2.5", "xml_readings", "ia16", "P*t", vx::web::float_div1000},
             Row{"2.0", "xml_readings", "ia7", "ds_temperature", vx::web::float_div10},
             Row{"2.5", "xml_readings", "ia1", "vin", vx::web::float_div10},
             Row{"2.5", "xml_readings", "di0", "inp1d", vx::web::up_to_int},
             Row{"3.0", "xml_readings", "vin", "vin", vx::web::float_div100},
             Row{"3.5+", "xml_readings", "pwm", "pwm", vx::web::strint_to_int_array<4>},
             Row{"3.5+", "xml_static", "pwmf1", "pwm_frequency1-3", vx::web::text_to_int},
             Row{"3.5+", "xml_static", "senssel", "analog_sensors", vx::web::strsplit_to_int_array},
             Row{"2.5", "xml_static", "hw", "hardware_version", vx::web::minor_to_hw2},
             Row{"3.5+", "xml_mac", "upgr", "upgrade", vx::web::text_to_int},
             Row{"2.5", "xml_readings", "inp6", nullptr, nullptr},
             Row{"3.5+", "xml_static", "ver", nullptr, nullptr},
             Row{"3.5+", "set_out", "hw", nullptr, nullptr},
             Row{"4.0", "version", "hw", nullptr, nullptr},
             Row{"9.9", "xml_static", "hw", nullptr, nullptr},
         }) {
        const auto entry = vx::web::map_xml(row.version, row.command, row.tag);
        if (!row.name) {
            EXPECT_FALSE(entry) << row.version << " " << row.command << " " << row.tag;
            continue;
        }
        // ASSERT ends the whole test on failure, so the later rows go unchecked; it must come
        // before the dereferences below.
        ASSERT_TRUE(entry) << row.version << " " << row.command << " " << row.tag;
        EXPECT_EQ(entry->name, row.name);
        // The row must name the exact converter the table holds, including the template argument,
        // as in strint_to_int_array<4>.
        EXPECT_EQ(entry->format, row.format) << row.tag;
    }
}

// Values fill the placeholders in order, so "out{}={}" with {2, 1} gives "out2=1" and "{}{}" with
// {1, 3} gives "13". Surplus values are ignored, and a path without "{}" ignores all of them. Too
// few values throw invalid_argument.
TEST(FillPath, PlaceholdersLeftToRight) {
    EXPECT_EQ(vx::web::fill_path("outs.cgi?out{}={}", {2, 1}), "outs.cgi?out2=1");
    EXPECT_EQ(vx::web::fill_path("inpa.cgi?sensor={}{}", {1, 3}), "inpa.cgi?sensor=13");
    EXPECT_EQ(vx::web::fill_path("outs.cgi?{}", {"out1=1"}), "outs.cgi?out1=1");
    EXPECT_EQ(vx::web::fill_path("xml/st.xml", {7}), "xml/st.xml");
    EXPECT_EQ(vx::web::fill_path("outs.cgi?out{}={}", {2, 1, 9}), "outs.cgi?out2=1");
    EXPECT_THROW(vx::web::fill_path("outs.cgi?out{}={}", {2}), std::invalid_argument);
}

struct FixRow {
    const char* what;
    const char* version;
    const char* command;
    ordered_json before;
    ordered_json after;
};

class FixParsed : public ::testing::TestWithParam<FixRow> {};

TEST_P(FixParsed, AsListed) {
    const FixRow& row = GetParam();
    // The comparison goes through dump() so that key order counts as well as content, for example
    // where the 4.0 fixer moves renamed keys after deviceName.
    EXPECT_EQ(vx::web::fix_parsed(row.version, row.command, row.before).dump(), row.after.dump()) << row.what;
}

// Inserts the fields in the listed order into an ordered_json, so the dump() comparisons see
// exactly that order; a repeated key keeps its first position and takes the later value.
ordered_json object(std::initializer_list<std::pair<const char*, ordered_json>> fields) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, v] : fields) o[k] = v;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FixParsed,
    ::testing::Values(
        FixRow{"3.x 1.0 is a 3.0", "3.5+", "xml_static", object({{"hardware_version", "1.0"}, {"x", 1}}),
               object({{"hardware_version", "3.0"}, {"x", 1}})},
        FixRow{"same fixer for 3.0", "3.0", "xml_static", object({{"hardware_version", "1.0"}}),
               object({{"hardware_version", "3.0"}})},
        FixRow{"1.1 stays", "3.5+", "xml_static", object({{"hardware_version", "1.1"}}),
               object({{"hardware_version", "1.1"}})},
        FixRow{"3.5 stays", "3.0", "xml_static", object({{"hardware_version", "3.5"}}),
               object({{"hardware_version", "3.5"}})},
        FixRow{"3.x without hardware", "3.5+", "xml_static", object({{"x", 1}}), object({{"x", 1}})},
        FixRow{"4.0 both versions", "4.0", "version",
               object({{"hardwareVersion", "4.0"}, {"deviceName", "A"}, {"softwareVersion", "1.2"}}),
               object({{"deviceName", "A"}, {"hardware_version", "4.0"}, {"software_version", "1.2"}})},
        FixRow{"4.0 without software", "4.0", "version", object({{"hardwareVersion", "4.0"}}),
               object({{"hardware_version", "4.0"}})},
        FixRow{"4.0 read-out that is no object", "4.0", "version", ordered_json({1, 2}), ordered_json({1, 2})},
        FixRow{"2.x inputs", "2.5", "xml_readings",
               object({{"inp1d", 1}, {"inp2d", 0}, {"vin", 1.5}, {"inp3d", 1}, {"inp4d", 0}}),
               object({{"vin", 1.5}, {"digital_inputs", ordered_json({1, 0, 1, 0})}})},
        FixRow{"2.x without inp3d", "2.0", "xml_readings", object({{"inp1d", 1}, {"inp2d", 0}, {"inp4d", 1}}),
               object({{"inp4d", 1}})},
        FixRow{"no fixer for the command", "2.5", "xml_static", object({{"hardware_version", "2.5"}}),
               object({{"hardware_version", "2.5"}})},
        FixRow{"no entry for the version", "9.9", "version", object({{"hardwareVersion", "1"}}),
               object({{"hardwareVersion", "1"}})}));

}  // namespace
