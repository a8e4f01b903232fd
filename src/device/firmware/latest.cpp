#include "device/firmware/latest.hpp"

#include <chrono>
#include <filesystem>

#include "common/errors.hpp"
#include "device/firmware/latest_reply.hpp"
#include "device/settings/file.hpp"
#include "device/web/read_version.hpp"
#include "platform/http_client.hpp"
#include "platform/replacing_file.hpp"

namespace vx::firmware {

namespace {

using namespace std::chrono_literals;

// Bound on connecting, and on each wait for data, of both requests.
constexpr auto SERVER_TIMEOUT = 3000ms;
// The lookup runs while the window waits for it: a server that drips its
// answer is given up after this, as a controller is.
constexpr auto LOOKUP_DEADLINE = 10000ms;
// The lookup's reply is a small JSON object; anything larger is not one.
constexpr std::uint64_t MAX_LOOKUP_REPLY_BYTES = 1 << 20;
// Far above any controller's firmware: a server that keeps sending is cut
// off before it fills the disk.
constexpr std::uint64_t MAX_FIRMWARE_BYTES = 64ull << 20;
// A download may take as long as it needs while it moves; one that crawls
// below this is given up.
constexpr http::Request::MinimumSpeed DOWNLOAD_MINIMUM_SPEED{1024, std::chrono::seconds(10)};

http::Request server_request(const std::string& url, const LatestFirmwareSettings& settings) {
    http::Request request;
    request.url = url;
    request.connect_timeout = SERVER_TIMEOUT;
    request.stall_timeout = SERVER_TIMEOUT;
    request.ca_file = settings.ca_file;
    // What is fetched here ends up running on a controller: verified HTTPS
    // only, for every hop of a redirect too.
    request.https_only = true;
    request.follow_redirects = true;
    return request;
}

std::string latest_url(const LatestFirmwareSettings& settings, const std::string& fw_tag) {
    std::string url = settings.server_url;
    if (url.empty() || url.back() != '/') url += '/';
    return url + "firmware/" + fw_tag + "/latest/";
}

}  // namespace

LatestFirmwareResult LatestFirmwareResult::success(nlohmann::ordered_json record) {
    return LatestFirmwareResult{true, std::move(record), std::nullopt};
}

LatestFirmwareResult LatestFirmwareResult::failure(std::optional<std::string> message) {
    return LatestFirmwareResult{false, std::nullopt, std::move(message)};
}

LatestFirmwareSettings latest_firmware_settings_from(const nlohmann::ordered_json& config) {
    LatestFirmwareSettings settings;
    if (!config.is_object()) return settings;
    const auto text = [&config](const char* key) -> std::string {
        const auto found = config.find(key);
        return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (std::string server = text(settings::FIRMWARE_SERVER_SETTING); server.starts_with("https://"))
        settings.server_url = std::move(server);
    if (std::string ca_file = text(settings::FIRMWARE_SERVER_CA_SETTING); !ca_file.empty())
        settings.ca_file = std::move(ca_file);
    return settings;
}

LatestFirmwareResult check_for_latest_firmware(const model::device_info& version_info,
                                                 const LatestFirmwareSettings& settings) {
    if (!version_info.fw_tag)
        return LatestFirmwareResult::failure(std::string(NO_FIRMWARE_TAG_MSG) + settings.site_url + ".");

    http::Request request = server_request(latest_url(settings, *version_info.fw_tag), settings);
    request.deadline = LOOKUP_DEADLINE;
    request.max_reply_bytes = MAX_LOOKUP_REPLY_BYTES;

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const Error& e) {
        // No connection, time-out, certificate, address: the user sees why.
        return LatestFirmwareResult::failure(e.what());
    }
    try {
        response.raise_for_status();
    } catch (const HttpStatusError& e) {
        if (e.status != 400) throw;
        return LatestFirmwareResult::failure(refusal_reason(parse_latest_reply(response.body)));
    }

    nlohmann::ordered_json reply = parse_latest_reply(response.body);
    reply["hw_version"] = version_info.hw_version;
    return LatestFirmwareResult::success(std::move(reply));
}

bool download_firmware(const std::string& download_url, const std::string& save_location,
                       const LatestFirmwareSettings& settings) {
    if (!is_secure_download_url(download_url)) return false;

    const std::filesystem::path target(save_location);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    platform::ReplacingFile file(target);

    http::Request request = server_request(download_url, settings);
    request.max_reply_bytes = MAX_FIRMWARE_BYTES;
    request.minimum_speed = DOWNLOAD_MINIMUM_SPEED;
    request.on_data = [&file](std::string_view piece) { file.write(piece); };

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const Error&) {
        return false;  // the temporary file goes with `file`
    }
    // Only a complete, successful reply becomes the firmware file; a redirect
    // that was not followed is no firmware either.
    if (response.status < 200 || response.status > 299) return false;
    file.commit();
    return true;
}

LatestFirmwareResult get_latest_firmware_for(const std::optional<model::device_info>& version_info,
                                               const std::string& firmware_directory,
                                               const LatestFirmwareSettings& settings) {
    if (!version_info) return LatestFirmwareResult::failure(std::string(NOT_IDENTIFIED_MSG));

    LatestFirmwareResult latest = check_for_latest_firmware(*version_info, settings);
    if (!latest.ok) return latest;
    const nlohmann::ordered_json& reply = *latest.record;

    const std::string url = download_url(reply);
    const auto file_name = firmware_file_name(url);
    if (!file_name) return LatestFirmwareResult::failure(std::string(UNUSABLE_FILE_NAME_MSG));
    const std::string path = (std::filesystem::path(firmware_directory) / *file_name).string();

    if (!std::filesystem::is_regular_file(path) && !download_firmware(url, path, settings))
        return LatestFirmwareResult::failure(std::string(DOWNLOAD_FAILED_MSG));

    const auto new_sw = reply.find("name");
    if (new_sw == reply.end()) throw MissingKeyError("name");
    nlohmann::ordered_json record = to_json(*version_info);
    record["path"] = path;
    record["new_sw"] = *new_sw;
    return LatestFirmwareResult::success(std::move(record));
}

LatestFirmwareResult get_latest_firmware(const std::string& ip_address, const std::string& username,
                                           const std::string& password, const std::string& firmware_directory,
                                           const LatestFirmwareSettings& settings) {
    return get_latest_firmware_for(web::read_version(ip_address, username, password), firmware_directory,
                                   settings);
}

}  // namespace vx::firmware
