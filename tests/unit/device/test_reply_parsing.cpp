// The parse step of handle_request on replies made up in the test.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "device/web/request.hpp"
#include "device/model/utf8.hpp"

using nlohmann::ordered_json;

namespace {

vx::web::Reply reply_of(const std::string& content_type, const std::string& body) {
    vx::http::Response response;
    response.status = 200;
    // An empty type adds no Content-Type header at all, which is the "" case in the content-type
    // test.
    if (!content_type.empty()) response.headers.add("Content-Type", content_type);
    response.body = body;
    return vx::web::make_reply(std::move(response));
}

ordered_json parse(const std::string& version, const std::string& command, const std::string& body,
                   bool filter_xml = false, const std::string& content_type = "text/xml") {
    vx::web::Reply reply = reply_of(content_type, body);
    vx::web::parse_reply(reply, version, command, filter_xml, true);
    EXPECT_TRUE(reply.parsed);
    return reply.parsed.value_or(ordered_json());
}

// 3.5+ readings are converted in document order. ind 5 is 0b0101, giving bits low-first [1,0,1,0]
// as digital_inputs; vin 234 becomes 2.34; pwm 16 becomes [0,0,0,0,1]; dth0 215 becomes
// bmp_temperature 21.5.
TEST(ParseReply, MappedFieldsConvertedInDocumentOrder) {
    const ordered_json parsed =
        parse("3.5+", "xml_readings", "<r><ind>5</ind><vin>234</vin><pwm>16</pwm><dth0>215</dth0></r>");
    EXPECT_EQ(parsed.dump(), R"({"digital_inputs":[1,0,1,0],"vin":2.34,"pwm":[0,0,0,0,1],"bmp_temperature":21.5})");
}

// Unmapped tags keep their raw text and an empty element becomes null, unless filtering drops
// them; 4.0 version has no XML table, so with filtering nothing is left.
TEST(ParseReply, UnmappedTagsKeptOrFiltered) {
    const std::string body = "<r><hw>3.5</hw><extra>x</extra><empty/></r>";
    EXPECT_EQ(parse("3.5+", "xml_static", body).dump(), R"({"hardware_version":"3.5","extra":"x","empty":null})");
    EXPECT_EQ(parse("3.5+", "xml_static", body, true).dump(), R"({"hardware_version":"3.5"})");
    EXPECT_EQ(parse("4.0", "version", body, true), ordered_json::object());
}

// The second upgr overwrites the value, but the key keeps the position of the first one, ahead of
// auth.
TEST(ParseReply, TheLaterOfTwoEqualFieldsWins) {
    EXPECT_EQ(parse("3.5+", "xml_mac", "<r><upgr>0</upgr><auth>1</auth><upgr>1</upgr></r>").dump(),
              R"({"upgrade":1,"auth":1})");
}

// Only the root's direct children are read, and only the text before their first child element:
// "2" after <b> is lost, and <a> becomes null. Comments are skipped, while CDATA and entities add
// their text.
TEST(ParseReply, OnlyTheRootsChildrenAndTheTextBeforeTheirFirstChild) {
    EXPECT_EQ(parse("3.5+", "xml_static", "<r><sw>1.<b>x</b>2</sw><a><hw>9</hw></a></r>").dump(),
              R"({"software_version":"1.","a":null})");
    EXPECT_EQ(parse("3.5+", "xml_static", "<r><sw>a<!-- c --><![CDATA[<b>]]>&amp;</sw></r>").dump(),
              R"({"software_version":"a<b>&"})");
}

// The bytes are kept as UTF-8 although the declaration says ISO-8859-1.
TEST(ParseReply, DeclaredEncodingHasNoSay) {
    EXPECT_EQ(parse("3.5+", "xml_static", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><sw>K\xC3\xBC</sw></r>")
                  ["software_version"],
              "K\xC3\xBC");
}

// An empty senssel fails the sensor-list converter: it throws when the fifth argument is true, and
// leaves parsed empty when it is false.
TEST(ParseReply, EmptySensorListIsAParseFailure) {
    vx::web::Reply reply = reply_of("text/xml", "<r><senssel></senssel></r>");
    EXPECT_THROW(vx::web::parse_reply(reply, "3.5+", "xml_static", true, true), vx::TaskError);
    vx::web::parse_reply(reply, "3.5+", "xml_static", true, false);
    EXPECT_FALSE(reply.parsed);
}

TEST(ParseReply, FieldTablesAndFixersTogether) {
    struct Row {
        const char* version;
        const char* command;
        const char* body;
        const char* field;
        ordered_json expected;
    };
    for (const Row& row : {
             // 2.x hw digits go through minor_to_hw2, so "5" becomes "2.5"; 3.0 "1.0" becomes
             // "3.0" only through the fixer; "UP" in a di tag gives 0, because only lowercase "up"
             // counts.
             Row{"2.5", "xml_static", "<r><hw>5</hw></r>", "hardware_version", "2.5"},
             Row{"2.0", "xml_static", "<r><hw>0</hw></r>", "hardware_version", "2.0"},
             Row{"3.0", "xml_static", "<r><hw>1.0</hw></r>", "hardware_version", "3.0"},
             Row{"3.5+", "xml_static", "<r><senssel>1*0*3</senssel></r>", "analog_sensors", ordered_json({1, 0, 3})},
             Row{"2.5", "xml_readings", "<r><ia16>123</ia16></r>", "P*t", 0.123},
             Row{"3.5+", "xml_readings", "<r><vin>234</vin></r>", "vin", 2.34},
             Row{"2.5", "xml_readings", "<r><di0>UP</di0><di1>up</di1><di2>x</di2><di3>up</di3></r>",
                 "digital_inputs", ordered_json({0, 1, 0, 1})},
         }) {
        EXPECT_EQ(parse(row.version, row.command, row.body)[row.field], row.expected) << row.body;
    }
}

// A JSON body is taken in whatever shape it has, and the 4.0 version fixer still renames its keys.
TEST(ParseReply, JsonBodyOfAnyShape) {
    EXPECT_EQ(parse("3.5+", "xml_mac", "[1, 2]", false, "application/json"), ordered_json({1, 2}));
    EXPECT_EQ(parse("4.0", "version", R"({"softwareVersion":"1","hardwareVersion":"4.0"})", false, "application/json")
                  .dump(),
              R"({"hardware_version":"4.0","software_version":"1"})");
}

// Only the exact value "text/xml" selects the XML path here; a charset parameter, other casing,
// another XML type or no header all throw MissingKeyError.
TEST(ParseReply, ContentTypeComparedWholeAndExactly) {
    for (const char* type : {"text/xml; charset=utf-8", "Text/XML", "application/xml", "text/html", ""}) {
        vx::web::Reply reply = reply_of(type, "<r><hw>3.5</hw></r>");
        EXPECT_THROW(vx::web::parse_reply(reply, "3.5+", "xml_static", true, true), vx::MissingKeyError)
            << type;
    }
}

// The header name matches in any case; no status is set on this response.
TEST(ParseReply, HeaderNameInAnyCase) {
    vx::http::Response response;
    response.headers.add("cOnTeNt-TyPe", "text/xml");
    response.body = "<r><hw>3.5</hw></r>";
    vx::web::Reply reply = vx::web::make_reply(std::move(response));
    vx::web::parse_reply(reply, "3.5+", "xml_static", true, true);
    EXPECT_EQ((*reply.parsed)["hardware_version"], "3.5");
}

// Each bad body, including malformed JSON, a number out of range and an out0 value the readings
// converter rejects, throws the same message; with the fifth argument false, parsed stays empty.
TEST(ParseReply, MalformedBodies) {
    struct Row {
        const char* type;
        const char* body;
    };
    for (const Row& row : {Row{"text/xml", "<r><hw>3.5</hw>"}, Row{"text/xml", "<r/><r/>"},
                           Row{"text/xml", "text<r/>"}, Row{"text/xml", ""}, Row{"text/xml", "<r><a></b></r>"},
                           Row{"application/json", "{\"a\": "}, Row{"application/json", ""},
                           Row{"application/json", "[1E1111111111111111111]"},
                           Row{"text/xml", "<r><out0>1.0</out0></r>"}}) {
        vx::web::Reply reply = reply_of(row.type, row.body);
        try {
            vx::web::parse_reply(reply, "3.5+", "xml_readings", false, true);
            ADD_FAILURE() << row.body;
        } catch (const vx::TaskError& e) {
            EXPECT_EQ(std::string(e.what()), "ERROR `handle_xml`: Failed to parse XML");
        }
        vx::web::parse_reply(reply, "3.5+", "xml_readings", false, false);
        EXPECT_FALSE(reply.parsed) << row.body;
    }
}

TEST(ReplyRecord, PingInMillisecondsToThreeDecimals) {
    // Seconds become milliseconds rounded to three decimals: 0.012345 s gives 12.345, and
    // 0.0000004 s gives 0.0004 ms, which rounds to 0.
    EXPECT_DOUBLE_EQ(vx::web::ping_ms(std::chrono::duration<double>(0.012345)), 12.345);
    EXPECT_DOUBLE_EQ(vx::web::ping_ms(std::chrono::duration<double>(0.0000004)), 0.0);
    EXPECT_DOUBLE_EQ(vx::web::ping_ms(std::chrono::duration<double>(1.5)), 1500.0);
}

TEST(Utf8, InvalidBytesDroppedTheRestKept) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    // Invalid sequences are dropped whole and the valid bytes around them are kept: a stray
    // continuation byte, a truncated lead (so "\xE2\x82" then "A" leaves "A"), overlong C0 AF,
    // surrogate ED A0 80 and the above-range F4 90. An embedded NUL survives.
    for (const Row& row : {Row{"plain", "plain"}, Row{"K\xC3\xBC", "K\xC3\xBC"}, Row{"a\xFF" "b", "ab"},
                           Row{"\x80\xBF", ""}, Row{"a\xC3", "a"}, Row{"\xE2\x82" "A", "A"},
                           Row{"\xE2\x82\xAC", "\xE2\x82\xAC"}, Row{"\xC0\xAF", ""}, Row{"\xED\xA0\x80x", "x"},
                           Row{"\xF4\x90\x80\x80", ""}, Row{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                           Row{std::string("a\0b", 3), std::string("a\0b", 3)}}) {
        EXPECT_EQ(vx::model::decode_utf8_lossy(row.bytes), row.text);
    }
}

}  // namespace
