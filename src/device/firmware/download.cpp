/*
 * Downloads one firmware file. It checks the URL and any announced size up front, then streams the
 * body into a ReplacingFile while hashing it and counting bytes against a bound. The file is
 * committed only after the status, size and SHA-256 agree with what was expected; every early
 * return leaves it uncommitted.
 */
#include "device/firmware/download.hpp"

#include "common/errors.hpp"
#include "device/firmware/latest_reply.hpp"
#include "device/firmware/server.hpp"
#include "platform/replacing_file.hpp"
#include "platform/sha256.hpp"

namespace vx::firmware {

namespace {

std::string too_large(const std::string& name) {
    // MAX_FIRMWARE_BYTES >> 20 is 64, so the message reads "x.bin is larger than 64 MiB".
    return name + " is larger than " + std::to_string(MAX_FIRMWARE_BYTES >> 20) + " MiB";
}

}  // namespace

DownloadOutcome download_file(const std::string& url, const std::filesystem::path& target,
                              const LatestFirmwareSettings& settings, const ExpectedFile& expected) {
    const std::string name = target.filename().string();
    if (!is_secure_download_url(url))
        return {std::nullopt, "the firmware server named an address that is not https: " + url};
    if (expected.size && *expected.size > MAX_FIRMWARE_BYTES) return {std::nullopt, too_large(name)};

    // The folder must exist before the temporary file is opened beside the target.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    platform::ReplacingFile file(target);
    platform::Sha256 digest;

    http::Request request = server_request(url, settings);
    request.minimum_speed = DOWNLOAD_MINIMUM_SPEED;
    std::uint64_t received = 0;
    // An announced size is the bound, so a body longer than the server said stops as soon as it
    // passes that size.
    const std::uint64_t bound = expected.size ? *expected.size : MAX_FIRMWARE_BYTES;
    request.on_data = [&](std::string_view piece) {
        received += piece.size();
        if (received > bound)
            throw HttpTransferError(expected.size ? name + " is larger than the firmware server said"
                                                  : too_large(name));
        digest.update(piece);
        file.write(piece);
    };

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const Error& e) {
        return {std::nullopt, e.what()};  // the temporary file goes with `file`
    }
    // Only a complete, successful reply becomes the firmware file; a redirect
    // that was not followed is no firmware either.
    if (response.status < 200 || response.status > 299)
        return {std::nullopt, "the firmware server answered " + std::to_string(response.status) +
                                  (response.reason.empty() ? "" : " " + response.reason) + " for " + name};
    // Catches a short body: 1000 bytes announced and 900 received gives a failure.
    if (expected.size && received != *expected.size)
        return {std::nullopt, name + " is " + std::to_string(received) + " bytes, the firmware server said " +
                                  std::to_string(*expected.size) + "; it was not kept"};
    DownloadedFile downloaded{received, digest.hex_digest()};
    if (expected.sha256 && downloaded.sha256 != *expected.sha256)
        return {std::nullopt, name + " does not match the sha256 the firmware server named; it was not kept"};
    file.commit();
    return {std::move(downloaded), {}};
}

}  // namespace vx::firmware
