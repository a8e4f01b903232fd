// Latest firmware lookup and download against the stand-in firmware server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/errors.hpp"
#include "device/firmware/latest.hpp"
#include "device/firmware/latest_reply.hpp"
#include "support/emulator.hpp"
#include "support/files.hpp"
#include "support/firmware_server.hpp"

namespace fs = std::filesystem;
using vx::testing::FirmwareServer;
using vx::testing::TempDir;
using vx::testing::file_bytes;
using vx::testing::folder_entries;

namespace {

// Byte i is i*31 modulo 251, so the values cycle only every 251 bytes and a block lost, doubled or
// moved in the download changes the comparison.
const std::string firmware_bytes = [] {
    std::string bytes;
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 31u % 251u);
    return bytes;
}();

// The server logs each request as a line starting with scheme, method and path, as the prefixes in
// these tests show.
bool any_request_to(const FirmwareServer& server, const std::string& prefix) {
    const auto lines = server.requests();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// A 3.6 controller, which fetches the firmware of tag "vx35".
vx::model::device_info vx35_controller() { return vx::model::get_device_info("3.72", "3.6"); }

class LatestFirmware : public ::testing::Test {
protected:
    LatestFirmware() {
        // Tag vx35 offers release "x" with the file fw.bin, which is what the tests expect back as
        // new_sw and file name.
        server.publish("vx35", "x", "fw.bin", firmware_bytes);
        settings.server_url = server.base_url();
        // Shown in the message for controllers that have no firmware tag.
        settings.site_url = "https://www.maker.test/";
        // The client trusts only the CA the test server's certificate was issued by.
        settings.ca_file = server.ca_file().string();
    }
    vx::firmware::LatestFirmwareResult latest() {
        return vx::firmware::get_latest_firmware_for(vx35_controller(), folder.string(), settings);
    }

    FirmwareServer server;
    TempDir scratch{"firmwares"};
    // Two levels that do not exist yet.
    fs::path folder = scratch.path() / "beside" / "firmwares";
    vx::firmware::LatestFirmwareSettings settings;
};

// The record is the controller's JSON with path and then new_sw appended. Comparing dumps of
// ordered_json checks the key order as well.
TEST_F(LatestFirmware, DownloadsIntoTheFolderAndExtendsTheIdentification) {
    const auto result = latest();

    ASSERT_TRUE(result.ok) << result.message.value_or("(no message)");
    EXPECT_FALSE(result.message);
    const fs::path expected_path = folder / "fw.bin";
    EXPECT_EQ(file_bytes(expected_path), firmware_bytes);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"fw.bin"});

    nlohmann::ordered_json expected = vx::model::to_json(vx35_controller());
    expected["path"] = expected_path.string();
    expected["new_sw"] = "x";
    EXPECT_EQ(result.record->dump(), expected.dump());
    EXPECT_TRUE(any_request_to(server, "https GET /firmware/vx35/latest/"));
}

// check_for_latest_firmware only asks: the server's reply gains hw_version, and no folder is made
// because nothing is written.
TEST_F(LatestFirmware, LookupGivesTheServersReplyWithTheHardwareVersion) {
    settings.server_url.pop_back();  // the base works with or without its slash
    const auto result = vx::firmware::check_for_latest_firmware(vx35_controller(), settings);

    ASSERT_TRUE(result.ok) << result.message.value_or("(no message)");
    const auto& reply = *result.record;
    EXPECT_EQ(reply.at("name"), "x");
    EXPECT_EQ(reply.at("url"), server.base_url() + "files/vx35/x/fw.bin");
    EXPECT_EQ(reply.at("tag"), "vx35");
    EXPECT_EQ(reply.at("hw_version"), "3.6");
    EXPECT_FALSE(fs::exists(folder));
}

// Each of the three identifications lacks fw_tag, so each gets the site_url hint without any
// request and without making the folder.
TEST_F(LatestFirmware, ControllerWithoutTagIsToldWhereToLookAndNothingIsAsked) {
    for (const auto& info :
         {vx::model::get_device_info("6.15"), vx::model::get_device_info("1.20tamo", "3.6"),
          vx::model::get_device_info("9.9", "7.0")}) {
        ASSERT_FALSE(info.fw_tag);
        const auto result = vx::firmware::get_latest_firmware_for(info, folder.string(), settings);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message,
                  "Cannot get firmware files for this device directly. You can look for it at "
                  "https://www.maker.test/.");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(folder));
}

// Without an identification the result is a fixed message, and no request reaches the server.
TEST_F(LatestFirmware, UnidentifiedControllerAsksNothing) {
    const auto result = vx::firmware::get_latest_firmware_for(std::nullopt, folder.string(), settings);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Cannot get information about latest firmware");
    EXPECT_TRUE(server.requests().empty());
}

// A file already present under the reply's name is used as it is. The lookup still runs, but the
// file itself is not requested.
TEST_F(LatestFirmware, ExistingFileIsUsedWithoutDownload) {
    fs::create_directories(folder);
    std::ofstream(folder / "fw.bin") << "whatever was there";

    const auto result = latest();

    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.record->at("path"), (folder / "fw.bin").string());
    EXPECT_EQ(file_bytes(folder / "fw.bin"), "whatever was there");
    EXPECT_EQ(server.requests(), std::vector<std::string>{"https GET /firmware/vx35/latest/"});
}

// A 400 that carries a reason gives that reason as the message; a bare 400 gives a failed result
// with no message.
TEST_F(LatestFirmware, RefusalGivesTheServersReasonOrNone) {
    server.set_mode("error400");
    auto result = latest();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "No firmware is published for vx35.");

    server.set_mode("bare400");
    result = latest();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message);
    EXPECT_FALSE(fs::exists(folder));
}

// Statuses other than 400 are not turned into a result but thrown as HttpStatusError with the
// code.
TEST_F(LatestFirmware, OtherErrorStatusesReachTheCaller) {
    for (const auto& [mode, status] : {std::pair{"status404", 404}, std::pair{"status500", 500}}) {
        server.set_mode(mode);
        try {
            latest();
            ADD_FAILURE() << mode << " was turned into a result";
        } catch (const vx::HttpStatusError& e) {
            EXPECT_EQ(e.status, status);
        }
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LatestFirmware, ReplyThatIsNoJsonObjectReachesTheCaller) {
    for (const char* mode : {"not_json", "not_object"}) {
        server.set_mode(mode);
        EXPECT_THROW(latest(), vx::ValueError) << mode;
    }
}

// A reply lacking url or name throws MissingKeyError naming the key; without url nothing is
// downloaded.
TEST_F(LatestFirmware, ReplyWithoutUrlOrNameIsAMissingKey) {
    server.set_mode("no_url");
    try {
        latest();
        ADD_FAILURE() << "no failure without \"url\"";
    } catch (const vx::MissingKeyError& e) {
        EXPECT_EQ(e.key, "url");
    }
    EXPECT_FALSE(fs::exists(folder));

    server.set_mode("no_name");
    try {
        latest();
        ADD_FAILURE() << "no failure without \"name\"";
    } catch (const vx::MissingKeyError& e) {
        EXPECT_EQ(e.key, "name");
    }
}

// With a CA that did not issue the server's certificate, the connection fails before any request
// is logged. The message mentions the certificate, and no folder is made.
TEST_F(LatestFirmware, UntrustedServerGivesTheFailureTextAndNoFile) {
    const vx::testing::TestCa stranger(scratch.path(), "stranger");
    settings.ca_file = stranger.cert().string();

    const auto result = latest();

    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.message);
    EXPECT_NE(result.message->find("certificate"), std::string::npos) << *result.message;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(server.requests().empty());
}

// Nothing is expected to listen on loopback port 1; the failure comes back as a non-empty message,
// not an exception.
TEST_F(LatestFirmware, ServerThatDoesNotAnswerGivesTheFailureText) {
    settings.server_url = "https://127.0.0.1:1/";
    const auto result = latest();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.value_or("").empty());
}

// A plain-http server setting is refused before any request is made.
TEST_F(LatestFirmware, ServerSettingOverPlainHttpIsRefused) {
    settings.server_url = server.plain_base_url();
    const auto result = latest();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.value_or("").empty());
    EXPECT_TRUE(server.requests().empty());
}

// A transfer that breaks off gives the generic download failure and leaves the folder empty,
// though the file was requested.
TEST_F(LatestFirmware, BrokenOffDownloadLeavesNothing) {
    server.set_mode("broken");
    const auto result = latest();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Failed to download file");
    // gtest evaluates the streamed message only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(folder_entries(folder).empty()) << folder_entries(folder).front();
    EXPECT_TRUE(any_request_to(server, "https GET /broken/vx35/x/fw.bin"));
}

// A file that is not what the server's reply says it is is no download.
TEST_F(LatestFirmware, FileUnlikeTheNamedDigestOrSizeIsNotKept) {
    // Each mode must end the same way, with the generic download failure and an empty folder, so
    // no mismatched file is left behind.
    for (const char* mode : {"wrong_sha256", "wrong_size", "bad_sha256"}) {
        server.set_mode(mode);
        const auto result = latest();
        EXPECT_FALSE(result.ok) << mode;
        EXPECT_EQ(result.message, "Failed to download file") << mode;
        EXPECT_TRUE(folder_entries(folder).empty()) << mode;
    }
}

// Firmware runs on the controller: it is fetched over verified HTTPS only.
TEST_F(LatestFirmware, PlainHttpDownloadIsRefused) {
    // redirect_http is requested over https, but its redirect to http is not followed: the log
    // holds that https request and no http line at all.
    for (const char* mode : {"plain_http", "redirect_http"}) {
        server.set_mode(mode);
        const auto result = latest();
        EXPECT_FALSE(result.ok) << mode;
        EXPECT_EQ(result.message, "Failed to download file") << mode;
        EXPECT_TRUE(folder_entries(folder).empty()) << mode;
    }
    EXPECT_TRUE(any_request_to(server, "https GET /redirect/http/"));
    EXPECT_FALSE(any_request_to(server, "http "));
}

TEST_F(LatestFirmware, RedirectToHttpsIsFollowed) {
    server.set_mode("redirect_https");
    const auto result = latest();
    ASSERT_TRUE(result.ok) << result.message.value_or("(no message)");
    EXPECT_EQ(file_bytes(folder / "fw.bin"), firmware_bytes);
}

// Each unusable name is refused after the lookup but before any /files/ request. Neither the
// target folder nor anything else in the scratch folder is created.
TEST_F(LatestFirmware, UnusableFileNamesAreRefusedBeforeAnyDownload) {
    for (const char* mode : {"empty_name", "dot_name", "dotdot_name", "backslash_name", "nul_name", "control_name"}) {
        server.set_mode(mode);
        const auto result = latest();
        EXPECT_FALSE(result.ok) << mode;
        EXPECT_EQ(result.message, "The firmware server named an unusable file; nothing was downloaded.") << mode;
    }
    EXPECT_FALSE(any_request_to(server, "https GET /files/"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(folder_entries(scratch.path()).empty());
}

// A broken transfer, a missing file and a plain-http URL each return false, leaving "previous" in
// place and no other file beside it.
TEST_F(LatestFirmware, DownloadReplacesTheFileOnlyWhenComplete) {
    fs::create_directories(folder);
    const fs::path target = folder / "fw.bin";
    std::ofstream(target) << "previous";
    const std::string file_url = server.base_url() + "files/vx35/x/fw.bin";

    EXPECT_FALSE(vx::firmware::download_firmware(server.base_url() + "broken/vx35/x/fw.bin", target.string(),
                                                 settings));
    EXPECT_FALSE(vx::firmware::download_firmware(server.base_url() + "files/vx35/x/missing.bin",
                                                 target.string(), settings));
    EXPECT_FALSE(vx::firmware::download_firmware(server.plain_base_url() + "files/vx35/x/fw.bin",
                                                 target.string(), settings));
    EXPECT_EQ(file_bytes(target), "previous");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"fw.bin"});

    // Only a complete download replaces the file, and it leaves no second entry in the folder.
    EXPECT_TRUE(vx::firmware::download_firmware(file_url, target.string(), settings));
    EXPECT_EQ(file_bytes(target), firmware_bytes);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"fw.bin"});
}

// Folder creation fails below a plain file, and the filesystem_error reaches the caller rather
// than becoming a result.
TEST_F(LatestFirmware, FolderThatCannotBeMadeReachesTheCaller) {
    std::ofstream(scratch.path() / "a-file") << "not a folder";
    const fs::path below_a_file = scratch.path() / "a-file" / "firmwares";
    EXPECT_THROW(vx::firmware::get_latest_firmware_for(vx35_controller(), below_a_file.string(), settings),
                 std::filesystem::filesystem_error);
}

// The emulated controller reports generation 3.6 and version 1.16, which maps to tag vx35. The
// whole chain of logging in, looking up and downloading then yields the usual record and file.
TEST_F(LatestFirmware, ControllerIsIdentifiedOverItsWebInterface) {
    const nlohmann::json controller{
        {"generation", "3.6"},
        {"sw_version", "1.16"},
        {"web", {{"username", "admin"}, {"password", "fw-test-pw"}}},
    };
    vx::testing::Emulator device(controller);

    const auto result =
        vx::firmware::get_latest_firmware(device.address(), "admin", "fw-test-pw", folder.string(), settings);

    ASSERT_TRUE(result.ok) << result.message.value_or("(no message)");
    const auto& record = *result.record;
    EXPECT_EQ(record.at("device"), "VX");
    EXPECT_EQ(record.at("hw_version"), "3.6");
    EXPECT_EQ(record.at("sw_version"), "1.16");
    EXPECT_EQ(record.at("fw_tag"), "vx35");
    EXPECT_EQ(record.at("path"), (folder / "fw.bin").string());
    EXPECT_EQ(record.at("new_sw"), "x");
    EXPECT_EQ(file_bytes(folder / "fw.bin"), firmware_bytes);
}

// When the controller cannot be reached, identification fails before the firmware server is asked
// anything.
TEST_F(LatestFirmware, ControllerThatDoesNotAnswerIsNotIdentified) {
    const auto result =
        vx::firmware::get_latest_firmware("127.0.0.1:1", "admin", "pw", folder.string(), settings);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Cannot get information about latest firmware");
    EXPECT_TRUE(server.requests().empty());
}

// firmware_server is used only when it is a non-empty string. A missing key, a number, an empty
// string or an array all fall back to FIRMWARE_SERVER_URL, while site_url keeps MAKER_SITE_URL.
TEST(LatestFirmwareSettings, ServerComesFromTheSettingsFileWhenItNamesOne) {
    using nlohmann::ordered_json;
    const ordered_json named{{"ip_address", "10.0.0.5"}, {"firmware_server", "https://mirror.test/fw/"}};
    EXPECT_EQ(vx::firmware::latest_firmware_settings_from(named).server_url, "https://mirror.test/fw/");
    EXPECT_EQ(vx::firmware::latest_firmware_settings_from(named).site_url, vx::model::MAKER_SITE_URL);
    for (const ordered_json& config : {ordered_json::object(), ordered_json{{"firmware_server", 7}},
                                       ordered_json{{"firmware_server", ""}}, ordered_json::array()})
        EXPECT_EQ(vx::firmware::latest_firmware_settings_from(config).server_url,
                  vx::model::FIRMWARE_SERVER_URL)
            << config.dump();
}

// A name of nullopt means firmware_file_name must refuse the URL.
struct NameRow {
    std::string url;
    std::optional<std::string> name;
};

TEST(FirmwareFileName, IsThePlainLastPartOfTheAddress) {
    // The last path segment is kept only if it is non-empty, neither . nor .., free of
    // backslashes, NUL and control bytes, and at most 255 bytes: 255 times "a" passes, 256 fails.
    // The explicit length 19 keeps the NUL and ".bin" after it in the string.
    const std::vector<NameRow> rows{
        {"https://h/x/fw.bin", "fw.bin"},
        {"https://h/fw-3.70_a.bin", "fw-3.70_a.bin"},
        {"https://h/x/", std::nullopt},
        {"https://h/x/.", std::nullopt},
        {"https://h/x/..", std::nullopt},
        {"https://h/x/..\\..\\evil.bin", std::nullopt},
        {std::string("https://h/x/fw\0.bin", 19), std::nullopt},
        {"https://h/x/fw\r.bin", std::nullopt},
        {"https://h/x/" + std::string(255, 'a'), std::string(255, 'a')},
        {"https://h/x/" + std::string(256, 'a'), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(vx::firmware::firmware_file_name(row.url), row.name) << row.url;
}

}  // namespace
