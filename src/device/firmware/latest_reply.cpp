/*
 * Reads the firmware server's answer to a request for the newest firmware. parse_latest_reply
 * turns the body into a JSON object, refusal_reason and download_url take single members from it,
 * and firmware_file_name and is_secure_download_url judge the address that download_url returns. A
 * body or member of the wrong shape becomes a ValueError, a MissingKeyError or an absent value,
 * not an exception from the JSON library.
 */
#include "device/firmware/latest_reply.hpp"

#include <algorithm>
#include <cctype>

#include "common/errors.hpp"
#include "device/firmware/file_name.hpp"

namespace vx::firmware {

nlohmann::ordered_json parse_latest_reply(std::string_view body) {
    nlohmann::ordered_json reply;
    try {
        reply = nlohmann::ordered_json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw ValueError(std::string("the firmware server's reply is not JSON: ") + e.what());
    }
    if (!reply.is_object()) throw ValueError("the firmware server's reply is not a JSON object");
    return reply;
}

std::optional<std::string> refusal_reason(const nlohmann::ordered_json& reply) {
    const auto it = reply.find("error");
    if (it == reply.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A reason that is not a text is serialized as JSON, so {"error": 5} gives "5".
    return it->dump();
}

std::string download_url(const nlohmann::ordered_json& reply) {
    const auto it = reply.find("url");
    if (it == reply.end()) throw MissingKeyError("url");
    if (!it->is_string()) throw ValueError("the firmware server's \"url\" is not a text");
    return it->get<std::string>();
}

std::optional<std::string> firmware_file_name(std::string_view url) {
    const auto slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (!is_plain_file_name(name)) return std::nullopt;
    return std::string(name);
}

bool is_secure_download_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace vx::firmware
