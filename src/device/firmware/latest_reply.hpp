// Reading the firmware server's answer to "which firmware is the latest?".
// Everything here handles outside data and is fuzzed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vx::firmware {

// The reply body as a JSON object. Raises ValueError for a body that is not
// JSON text or not an object.
nlohmann::ordered_json parse_latest_reply(std::string_view body);

// Why the server refused (a reply with status 400): its "error", or absent
// when the reply has none. A reason that is not a text is shown as JSON.
std::optional<std::string> refusal_reason(const nlohmann::ordered_json& reply);

// The reply's "url". Raises MissingKeyError without one and ValueError when
// it is not a text.
std::string download_url(const nlohmann::ordered_json& reply);

// The name of the file that a download address names: the part after its
// last "/". Absent when that part cannot safely be a file name in the
// firmware folder: empty, "." or "..", a path separator, a control character
// (NUL included), or longer than a file name may be.
std::optional<std::string> firmware_file_name(std::string_view url);

// True for an address that the firmware may be fetched from: HTTPS only,
// since the file ends up running on a controller.
bool is_secure_download_url(std::string_view url);

}  // namespace vx::firmware
