// Requests to a controller's web server, and the device vocabulary on top.
//
// `request` sends one authenticated GET and raises TaskError (name
// "request") for the failures a user should read about; `handle_request`
// turns a command name into the path for a hardware generation, sends it and
// parses the reply into named, converted fields.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel_token.hpp"
#include "device/web/mapping.hpp"
#include "platform/http_client.hpp"

namespace vx::web {

struct RequestOptions {
    int TIMEOUT;      // seconds, for connecting and for each wait for reply data
    int MAX_RETRIES;  // tries of one request after connect time-outs
};
inline constexpr RequestOptions OPTIONS{1, 1};

// Bounds on every request to a controller, whatever it sends: its pages are
// a few kB, so a larger reply is no page of ours; and a controller that
// keeps each wait short by dripping bytes is still cut off.
inline constexpr std::uint64_t MAX_REPLY_BYTES = 1 << 20;
inline constexpr std::chrono::seconds REQUEST_DEADLINE{10};

// The HTTP request every exchange with a controller starts from: its
// time-outs and bounds set, no URL yet.
http::Request controller_request();

// The result of a device request.
struct Reply {
    http::Response _response;
    double ping = 0;       // elapsed milliseconds, 3 decimals
    std::string response;  // the body as UTF-8, invalid bytes dropped
    std::optional<nlohmann::ordered_json> parsed;  // set by handle_request only
};

// A value for a placeholder of a path template, in its plain text form.
struct PathParam {
    template <std::integral T>
    PathParam(T value) : text(std::to_string(value)) {}
    PathParam(std::string_view value) : text(value) {}
    PathParam(const char* value) : text(value) {}
    std::string text;
};

// Raises TaskError named "request" ("GET http://{ip}/{path} {what}"), or
// HttpStatusError for a status from 400 to 599 other than 401, 404 and 500.
// An interrupt request on `stop` ends the request at once with
// InterruptedError.
Reply request(std::string_view ip_address, std::string_view path, std::string_view username,
              std::string_view password, int current_tries = 1, const CancelToken* stop = nullptr);

// Raises TaskError named "send_command", "request" or "handle_xml",
// HttpStatusError, MissingKeyError; std::invalid_argument when `params` has
// fewer values than the path has placeholders (nothing is sent then);
// InterruptedError on an interrupt request on `stop`.
Reply handle_request(std::string_view version, std::string_view command, const std::vector<PathParam>& params,
                     std::string_view ip_address, std::string_view username = "",
                     std::string_view password = "", bool filter_xml = false, bool raise_xml_parse = false,
                     const CancelToken* stop = nullptr);

// The path template of a command, or none when the version's table lacks it.
// Raises MissingKeyError for a version without a path table.
std::optional<std::string_view> get_path(std::string_view version, std::string_view option_name);

// The field entry of an XML element of a command's page, if any.
std::optional<FieldEntry> map_xml(std::string_view version, std::string_view xml_name, std::string_view tag);

// `parsed` after the version's fixer for the command; a field the fixer
// misses ends it without a failure.
nlohmann::ordered_json fix_parsed(std::string_view version, std::string_view path, nlohmann::ordered_json parsed);

// Each "{}" of the template, left to right, replaced by the next parameter.
// Raises std::invalid_argument when there are too few.
std::string fill_path(std::string_view path_template, const std::vector<PathParam>& params);

// The reply record of an HTTP reply.
Reply make_reply(http::Response response);

// Milliseconds, rounded to 3 decimals.
double ping_ms(std::chrono::duration<double> elapsed);

// The parse step of handle_request on a received reply: sets reply.parsed
// from a JSON or XML body, or raises as handle_request does.
void parse_reply(Reply& reply, std::string_view version, std::string_view command, bool filter_xml,
                 bool raise_xml_parse);

}  // namespace vx::web
