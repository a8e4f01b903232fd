// The request layer against emulated controllers on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "common/errors.hpp"
#include "device/web/request.hpp"
#include "support/emulator.hpp"

using nlohmann::json;
using vx::testing::Emulator;

namespace {

// The password every emulated controller is given; several tests search error texts for it, to
// show a failed request never reveals the login it was sent with.
constexpr const char* password = "s3cret-pw";

// Builds the emulator configuration of one controller: the generation decides which pages and
// formats it serves, and fault names a misbehaviour of its web server, "none" for one that answers
// normally.
json controller(const std::string& generation, const std::string& fault = "none") {
    return json{{"generation", generation},
                {"sw_version", "1.16"},
                {"mac", "00:04:A3:11:22:33"},
                {"name", "Office"},
                {"web", {{"username", "admin"}, {"password", password}, {"fault", fault}, {"log_details", true}}}};
}

// The TaskError a request raises, or a failed test.
vx::TaskError request_failure(const std::string& address, const std::string& path,
                              const std::string& pw = password) {
    // Runs a request that is expected to fail and hands back the TaskError it raises; an exception
    // of any other type leaves the test uncaught.
    try {
        vx::web::request(address, path, "admin", pw);
    } catch (const vx::TaskError& e) {
        return e;
    }
    // Reached only when the request returned normally: the test is marked failed, and an empty
    // error is returned so the caller's own checks fail as well instead of reading garbage.
    ADD_FAILURE() << "no TaskError for " << address << "/" << path;
    return vx::TaskError("", "");
}

// One row of the parameterized failure test: the emulator fault, the page asked for, and the words
// the error message must end with.
struct FailureRow {
    const char* fault;
    const char* path;
    const char* ending;
};

class RequestFailure : public ::testing::TestWithParam<FailureRow> {};

// The message must be the method, full URL and failure words, what() must put the task name in
// backticks before it, and the password must appear in neither.
TEST_P(RequestFailure, EndsInItsText) {
    const FailureRow row = GetParam();
    Emulator device(controller("3.5", row.fault));
    const vx::TaskError e = request_failure(device.address(), row.path);
    const std::string expected = "GET http://" + device.address() + "/" + row.path + " " + row.ending;
    EXPECT_EQ(e.name, "request");
    EXPECT_EQ(e.message, expected);
    EXPECT_EQ(std::string(e.what()), "ERROR `request`: " + expected);
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
}

// The fourth row reaches Not Found with no fault, by asking for a page the controller does not
// serve; 403 and 503 get no row here because they surface as HttpStatusError, tested below.
INSTANTIATE_TEST_SUITE_P(Faults, RequestFailure,
                         ::testing::Values(FailureRow{"refuse", "xml/st.xml", "Connection Error"},
                                           FailureRow{"http_401", "xml/st.xml", "Authorization Error"},
                                           FailureRow{"http_404", "xml/st.xml", "Not Found"},
                                           FailureRow{"none", "no/such/page.xml", "Not Found"},
                                           FailureRow{"http_500", "xml/st.xml", "Server Error"}));

// The wrong password is built from the right one, so searching for its prefix catches a message
// that echoes the password tried, not only the configured one.
TEST(Request, WrongPasswordIsAnAuthorizationErrorThatDoesNotShowIt) {
    Emulator device(controller("3.5"));
    const vx::TaskError e = request_failure(device.address(), "xml/st.xml", "not-the-" + std::string(password));
    EXPECT_TRUE(e.message.ends_with(" Authorization Error")) << e.message;
    EXPECT_EQ(e.message.find("not-the-"), std::string::npos);
}

TEST(Request, ConnectTimeoutAfterOneAttemptOfAboutASecond) {
    // UnansweredPort gives an address where a connection is never answered, so only the client's
    // own connect time-out can end the request.
    vx::testing::UnansweredPort silent;
    const auto start = std::chrono::steady_clock::now();
    const vx::TaskError e = request_failure(silent.address(), "xml/st.xml");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.message, "GET http://" + silent.address() + "/xml/st.xml Timed out");
    // A second attempt would need a second time-out: twice as long.
    EXPECT_GE(took.count(), 0.9);
    EXPECT_LT(took.count(), 1.9);
}

// With "hang" no reply ever arrives; the failure is an Unexpected Error followed by the HTTP
// client's own description, which the size check requires to be non-empty.
TEST(Request, ReplyThatNeverComesIsUnexpected) {
    Emulator device(controller("3.5", "hang"));
    const vx::TaskError e = request_failure(device.address(), "xml/st.xml");
    const std::string prefix = "GET http://" + device.address() + "/xml/st.xml Unexpected Error: ";
    EXPECT_TRUE(e.message.starts_with(prefix)) << e.message;
    EXPECT_GT(e.message.size(), prefix.size()) << "the client's description is missing";
}

// Whatever a controller sends, a request ends with its failure: a page far
// larger than any controller's, or one that drips a byte at a time, each
// well within the wait for data.
TEST(Request, HostileRepliesEndAsUnexpectedErrors) {
    struct Case {
        const char* what;
        json web;
        const char* ending;
    };
    // The endings give the limits: a reply over 1048576 bytes is cut off, and a reply not complete
    // within 10000 ms fails even though each byte comes only 100 ms after the one before.
    const Case cases[] = {
        {"a 400 MB page", {{"body_bytes", 400000000}}, "Unexpected Error: reply larger than 1048576 bytes"},
        {"a byte every 0.1 s", {{"drip_ms", 100}}, "Unexpected Error: no complete reply within 10000 ms"},
    };
    for (const Case& c : cases) {
        json config = controller("3.5");
        // update merges the case's keys into the existing "web" object, so username, password and
        // fault stay as controller() set them.
        config["web"].update(c.web);
        Emulator device(config);
        const vx::TaskError e = request_failure(device.address(), "xml/st.xml");
        EXPECT_EQ(e.message, "GET http://" + device.address() + "/xml/st.xml " + c.ending) << c.what;
    }
}

// An empty address, a non-numeric port and a port above 65535 all fail as Invalid URL, with the
// address echoed unchanged in the message.
TEST(Request, AddressesThatMakeNoUrl) {
    for (const std::string address : {"", "127.0.0.1:abc", "127.0.0.1:99999"}) {
        const vx::TaskError e = request_failure(address, "xml/st.xml");
        EXPECT_EQ(e.message, "GET http://" + address + "/xml/st.xml Invalid URL");
    }
}

// Statuses without a text of their own, such as 403 and 503, raise HttpStatusError carrying the
// numeric status instead of a TaskError; what() must still not contain the password.
TEST(Request, OtherErrorStatusesReachTheCallerAsStatusFailures) {
    for (const int status : {403, 503}) {
        Emulator device(controller("3.5", "http_" + std::to_string(status)));
        try {
            vx::web::request(device.address(), "xml/st.xml", "admin", password);
            ADD_FAILURE() << "no failure for " << status;
        } catch (const vx::HttpStatusError& e) {
            EXPECT_EQ(e.status, status);
            EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
        }
    }
}

// A plain request fills _response with the raw status and headers and response with the body text,
// and leaves parsed empty: parsing belongs to handle_request.
TEST(Request, ReplyRecord) {
    Emulator device(controller("3.5"));
    const vx::web::Reply reply = vx::web::request(device.address(), "xml/stat.xml", "admin", password);
    EXPECT_EQ(reply._response.status, 200);
    // The mixed-case name is found, so the header lookup does not depend on how the name is
    // capitalised.
    EXPECT_EQ(reply._response.headers.find("content-TYPE"), "text/xml");
    EXPECT_NE(reply.response.find("<sw>1.16</sw>"), std::string::npos);
    EXPECT_GT(reply.ping, 0.0);
    // Holds only if ping is already rounded to milliseconds: 0.012 gives 12, then 0.012 again,
    // while 0.0123 would come back as 0.012 and fail.
    EXPECT_EQ(reply.ping, std::round(reply.ping * 1000) / 1000);
    EXPECT_FALSE(reply.parsed);
}

TEST(Request, NothingCarriesOverFromOneRequestToTheNext) {
    Emulator device(controller("3.5"));
    vx::web::request(device.address(), "xml/st.xml", "admin", password);
    vx::web::request(device.address(), "xml/st.xml", "admin", password);
    // The login of the first request is not kept for the second.
    const vx::TaskError e = request_failure(device.address(), "xml/st.xml", "");
    EXPECT_TRUE(e.message.ends_with("Authorization Error")) << e.message;
    // Each request came on a connection of its own, as the first request
    // on it, without the cookie the one before was given.
    const auto lines = device.log_lines();
    // One log line per request, the third being the one sent with the empty password.
    ASSERT_EQ(lines.size(), 3u);
    std::set<std::string> connections;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("\trequest=1\tuser=admin\tcookie=no")) << line;
        // The part before "\trequest=" stands for the connection; three distinct values mean three
        // separate connections.
        connections.insert(line.substr(0, line.find("\trequest=")));
    }
    EXPECT_EQ(connections.size(), 3u);
}

// ------------------------------------------------------------ handle_request

json parsed_of(const vx::web::Reply& reply) {
    // Records a failure when the reply has no parsed form and returns null JSON, so a test can
    // still index the result without a guard.
    EXPECT_TRUE(reply.parsed);
    return reply.parsed ? json(*reply.parsed) : json();
}

// Each generation is paired with the version family and command handle_request is given for it:
// 3.5 and 3.8 share "3.5+", 4.0 uses "version" instead of "xml_static", and every path must report
// the same hardware_version and software_version keys.
TEST(HandleRequest, IdentifiesEachGeneration) {
    struct Row {
        const char* generation;
        const char* version;
        const char* command;
        const char* hardware;
    };
    for (const Row row : {Row{"3.5", "3.5+", "xml_static", "3.5"}, Row{"3.8", "3.5+", "xml_static", "3.8"},
                          Row{"3.0", "3.0", "xml_static", "3.0"}, Row{"2.5", "2.5", "xml_static", "2.5"},
                          Row{"2.0", "2.0", "xml_static", "2.0"}, Row{"4.0", "4.0", "version", "4.0"}}) {
        Emulator device(controller(row.generation));
        const json parsed = parsed_of(vx::web::handle_request(row.version, row.command, {}, device.address(),
                                                              "admin", password, true, true));
        EXPECT_EQ(parsed.value("hardware_version", ""), row.hardware) << row.generation;
        EXPECT_EQ(parsed.value("software_version", ""), "1.16") << row.generation;
    }
}

// The 4.0 reply's camel-case hardwareVersion and softwareVersion no longer appear, the snake-case
// key holds the value, and other keys such as deviceName pass through; the log shows the URL the
// "version" command maps to.
TEST(HandleRequest, JsonReadOutGoesThroughItsFixer) {
    Emulator device(controller("4.0"));
    const vx::web::Reply reply =
        vx::web::handle_request("4.0", "version", {}, device.address(), "admin", password);
    const json parsed = parsed_of(reply);
    EXPECT_FALSE(parsed.contains("hardwareVersion"));
    EXPECT_FALSE(parsed.contains("softwareVersion"));
    EXPECT_EQ(parsed["hardware_version"], "4.0");
    EXPECT_EQ(parsed["deviceName"], "Office");
    EXPECT_TRUE(device.log_lines().at(0).starts_with("GET /api/v1/read/set/?generalConfig HTTP/1.1\t"));
}

// A 4.0 controller that answers its JSON page as text/xml, served from the emulator's "pages"
// table: the result is an empty object, neither the XML's contents nor an error.
TEST(HandleRequest, XmlReplyFromA40WithFilterIsAnEmptyMap) {
    Emulator device(json{{"generation", "4.0"},
                         {"web",
                          {{"password", password},
                           {"pages", {{"/api/v1/read/set/?generalConfig",
                                       {{"type", "text/xml"}, {"body", "<r><hw>4.0</hw></r>"}}}}}}}});
    const json parsed = parsed_of(
        vx::web::handle_request("4.0", "version", {}, device.address(), "admin", password, true, true));
    EXPECT_EQ(parsed, json::object());
}

// "xml_static" is not a valid command for version "4.0"; send_command rejects it before anything
// is sent, so the emulator logs no request.
TEST(HandleRequest, InvalidCommandSendsNothing) {
    Emulator device(controller("3.5"));
    try {
        vx::web::handle_request("4.0", "xml_static", {}, device.address(), "admin", password);
        ADD_FAILURE() << "no failure";
    } catch (const vx::TaskError& e) {
        EXPECT_EQ(std::string(e.what()), "ERROR `send_command`: Invalid command");
    }
    EXPECT_TRUE(device.log_lines().empty());
}

// set_out takes two parameters; {2, 1} fills its template as outs.cgi?out2=1, and the logged
// request line proves the URL even though handling the HTML reply then fails.
TEST(HandleRequest, TemplateWithTwoPlaceholders) {
    Emulator device(controller("3.5"));
    // The command answers text/html, which has no parsed form.
    EXPECT_THROW(vx::web::handle_request("3.5+", "set_out", {2, 1}, device.address(), "admin", password),
                 vx::MissingKeyError);
    EXPECT_TRUE(device.log_lines().at(0).starts_with("GET /outs.cgi?out2=1 HTTP/1.1\t"));
}

// With one of the two parameters the template cannot be filled, so std::invalid_argument is thrown
// and no request reaches the emulator.
TEST(HandleRequest, TooFewParametersSendNothing) {
    Emulator device(controller("3.5"));
    EXPECT_THROW(vx::web::handle_request("3.5+", "set_out", {2}, device.address(), "admin", password),
                 std::invalid_argument);
    EXPECT_TRUE(device.log_lines().empty());
}

// Both faults make the emulator answer with a content type outside the two handled ones, which has
// no parser and ends in MissingKeyError.
TEST(HandleRequest, ContentTypesOtherThanTheTwoAreAMissingKey) {
    for (const char* fault : {"charset", "other_type"}) {
        Emulator device(controller("3.5", fault));
        EXPECT_THROW(vx::web::handle_request("3.5+", "xml_static", {}, device.address(), "admin", password,
                                             true, true),
                     vx::MissingKeyError)
            << fault;
    }
}

// Broken XML, broken JSON, and a non-numeric upgr on the MAC page each raise through handle_xml,
// even the JSON one, when the last flag is true; with it false the reply comes back with its text
// and no parsed form.
TEST(HandleRequest, UnreadableBodies) {
    struct Row {
        const char* generation;
        const char* version;
        const char* command;
        const char* fault;
        json values;
    };
    const Row rows[] = {
        {"3.5", "3.5+", "xml_static", "bad_xml", json::object()},
        {"4.0", "4.0", "version", "bad_json", json::object()},
        {"3.5", "3.5+", "xml_mac", "none", json{{"upgr", "one"}}},
    };
    for (const Row& row : rows) {
        json config = controller(row.generation, row.fault);
        config["web"]["values"] = row.values;
        Emulator device(config);
        try {
            vx::web::handle_request(row.version, row.command, {}, device.address(), "admin", password, true,
                                    true);
            ADD_FAILURE() << "no failure for " << row.fault;
        } catch (const vx::TaskError& e) {
            EXPECT_EQ(std::string(e.what()), "ERROR `handle_xml`: Failed to parse XML");
        }
        const vx::web::Reply quiet = vx::web::handle_request(row.version, row.command, {}, device.address(),
                                                             "admin", password, true, false);
        EXPECT_FALSE(quiet.parsed) << row.fault;
        EXPECT_FALSE(quiet.response.empty());
    }
}

// The expected text deletes the two invalid byte sequences from the raw body, keeping the newline
// after the first; the reply text must equal it and still parse.
TEST(HandleRequest, InvalidUtf8BytesAreDroppedAndTheRestParsed) {
    Emulator device(controller("3.5", "bad_utf8"));
    const vx::web::Reply reply =
        vx::web::handle_request("3.5+", "xml_static", {}, device.address(), "admin", password, true, true);
    std::string expected = reply._response.body;
    for (const std::string bad : {"\xC3\n", "\xE2\x82"}) {
        const std::string good = bad == "\xC3\n" ? "\n" : "";
        for (auto at = expected.find(bad); at != std::string::npos; at = expected.find(bad, at))
            expected.replace(at, bad.size(), good);
    }
    // Shows the emulator really sent the bad bytes; without it, the equality below would prove
    // nothing.
    EXPECT_NE(reply._response.body, expected);
    EXPECT_EQ(reply.response, expected);
    EXPECT_EQ(parsed_of(reply)["software_version"], "1.16");
}

// A 3.6 controller is served with the "3.5+" commands; its MAC page parses into MAC and three
// flags, userpass kept as the string "0" while auth and upgrade become numbers.
TEST(HandleRequest, MacPageOfA3x) {
    Emulator device(controller("3.6"));
    const json parsed = parsed_of(
        vx::web::handle_request("3.5+", "xml_mac", {}, device.address(), "admin", password, true, true));
    EXPECT_EQ(parsed, (json{{"MAC", "00:04:A3:11:22:33"}, {"auth", 1}, {"upgrade", 1}, {"userpass", "0"}}));
}

// On a 2.x controller the readings gather the digital inputs into one digital_inputs list, inp1d
// no longer appears, and P*t is read as the number 0.116.
TEST(HandleRequest, ReadingsOfA2xCarryDigitalInputs) {
    Emulator device(controller("2.5"));
    const json parsed =
        parsed_of(vx::web::handle_request("2.5", "xml_readings", {}, device.address(), "admin", password));
    EXPECT_EQ(parsed["digital_inputs"], json({1, 0, 1, 0}));
    EXPECT_FALSE(parsed.contains("inp1d"));
    EXPECT_DOUBLE_EQ(parsed["P*t"].get<double>(), 0.116);
}

}  // namespace
