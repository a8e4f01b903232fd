// The requests to the firmware server: what both the window's lookup and the
// command line's send, with the same bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/firmware/latest.hpp"
#include "platform/http_client.hpp"

namespace vx::firmware {

// Bound on connecting, and on each wait for data, of every request.
inline constexpr std::chrono::milliseconds SERVER_TIMEOUT{3000};
// The lookup's reply is a small JSON object; anything larger is not one.
inline constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;
// The lookup as a whole, whatever the server sends.
inline constexpr std::chrono::milliseconds LOOKUP_DEADLINE{10000};
// A download may take as long as it needs while it moves; one that crawls
// below this is given up.
inline constexpr http::Request::MinimumSpeed DOWNLOAD_MINIMUM_SPEED{1024, std::chrono::seconds(10)};

// A GET of `url`: verified HTTPS only, redirects followed (HTTPS too), the
// server's CA file when one is named.
http::Request server_request(const std::string& url, const LatestFirmwareSettings& settings);

// "<server>/firmware/<tag>/latest/".
std::string latest_url(const LatestFirmwareSettings& settings, const std::string& fw_tag);

// The server's answer to "which firmware is the newest of this tag?".
struct LatestAnswer {
    // The reply object when the server named a firmware.
    std::optional<nlohmann::ordered_json> reply;
    // The server refused (status 400): it has nothing for this tag.
    bool refused = false;
    // Why there is no reply: the refusal's "error" (absent when it gave
    // none), or the text of the request's failure.
    std::optional<std::string> message;
};

// Asks for the newest firmware of `fw_tag`. Other error statuses than 400
// raise HttpStatusError, a reply that is not a JSON object ValueError.
LatestAnswer ask_for_latest(const std::string& fw_tag, const LatestFirmwareSettings& settings);

}  // namespace vx::firmware
