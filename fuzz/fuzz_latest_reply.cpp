// Any body, as the firmware server's answer to the latest-firmware lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/errors.hpp"
#include "device/firmware/latest_reply.hpp"
#include "device/firmware/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json reply;
    try {
        reply = vx::firmware::parse_latest_reply(body);
    } catch (const vx::ValueError&) {
        return 0;  // refused with a clear failure
    }
    if (!reply.is_object()) __builtin_trap();
    if (const auto reason = vx::firmware::refusal_reason(reply)) (void)reason->size();
    reply["hw_version"] = "3.6";
    (void)reply.dump();  // whatever was accepted can be shown again

    try {
        // A release that is accepted names its digest in the form compared.
        const auto release = vx::firmware::release_from_reply("vx35", reply);
        if (release.sha256 && (!vx::firmware::is_sha256_hex(*release.sha256) ||
                               release.sha256->find_first_of("ABCDEF") != std::string::npos))
            __builtin_trap();
        (void)vx::firmware::to_json(release).dump();
    } catch (const vx::MissingKeyError&) {
    } catch (const vx::ValueError&) {
    }

    std::string url;
    try {
        url = vx::firmware::download_url(reply);
    } catch (const vx::MissingKeyError&) {
        return 0;
    } catch (const vx::ValueError&) {
        return 0;
    }
    (void)vx::firmware::is_secure_download_url(url);
    if (const auto name = vx::firmware::firmware_file_name(url)) {
        // A name that is accepted stays inside the firmware folder.
        if (name->empty() || *name == "." || *name == ".." || name->size() > 255) __builtin_trap();
        for (const char c : *name)
            if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    return 0;
}
