/*
 * Reads the release facts from the server's reply object. release_from_reply takes "url" through
 * download_url, "name" through text_member and the optional "sha256" and "size" through
 * expected_file. The first member that is missing or malformed raises, so no partial release is
 * returned. to_json writes a release back out.
 */
#include "device/firmware/release.hpp"

#include <algorithm>
#include <cctype>

#include "common/errors.hpp"
#include "device/firmware/latest_reply.hpp"

namespace vx::firmware {

namespace {

constexpr std::size_t SHA256_HEX_DIGITS = 64;

std::string text_member(const nlohmann::ordered_json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end()) throw MissingKeyError(key);
    if (!it->is_string())
        throw ValueError(std::string("the firmware server's \"") + key + "\" is not a text");
    return it->get<std::string>();
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
    // isxdigit accepts both cases, so lower-casing is left to the callers that store a digest.
    return text.size() == SHA256_HEX_DIGITS && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

ExpectedFile expected_file(const nlohmann::ordered_json& reply) {
    ExpectedFile expected;
    if (const auto it = reply.find("sha256"); it != reply.end()) {
        // get_ref reads the text in place for the check. A digest is copied only after it passes.
        if (!it->is_string() || !is_sha256_hex(it->get_ref<const std::string&>()))
            throw ValueError("the firmware server's \"sha256\" is not 64 hex digits");
        std::string digest = it->get<std::string>();
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        expected.sha256 = std::move(digest);
    }
    if (const auto it = reply.find("size"); it != reply.end()) {
        if (!it->is_number_unsigned())
            throw ValueError("the firmware server's \"size\" is not a number of bytes");
        // A "size" that is absent leaves the optional empty, which differs from a size of 0.
        expected.size = it->get<std::uint64_t>();
    }
    return expected;
}

FirmwareRelease release_from_reply(std::string_view fw_tag, const nlohmann::ordered_json& reply) {
    FirmwareRelease release;
    release.fw_tag = std::string(fw_tag);
    release.url = download_url(reply);
    // The server's "name" is kept as the version.
    release.version = text_member(reply, "name");
    const ExpectedFile expected = expected_file(reply);
    release.sha256 = expected.sha256;
    release.size = expected.size;
    return release;
}

nlohmann::ordered_json to_json(const FirmwareRelease& release) {
    nlohmann::ordered_json object{
        {"fw_tag", release.fw_tag}, {"version", release.version}, {"url", release.url}};
    if (release.sha256) object["sha256"] = *release.sha256;
    // This tests whether the optional holds a value, so a known size of 0 is still written.
    if (release.size) object["size"] = *release.size;
    return object;
}

}  // namespace vx::firmware
