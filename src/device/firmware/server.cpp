#include "device/firmware/server.hpp"

#include "common/errors.hpp"
#include "device/firmware/latest_reply.hpp"

namespace vx::firmware {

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

LatestAnswer ask_for_latest(const std::string& fw_tag, const LatestFirmwareSettings& settings) {
    http::Request request = server_request(latest_url(settings, fw_tag), settings);
    // A server that drips its answer is given up after this, as a controller is.
    request.deadline = LOOKUP_DEADLINE;
    request.max_reply_bytes = MAX_REPLY_BYTES;
    std::string body;
    request.on_data = [&body](std::string_view piece) {
        if (body.size() + piece.size() > MAX_REPLY_BYTES)
            throw HttpTransferError("the firmware server's reply is too large");
        body.append(piece);
    };

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const Error& e) {
        // No connection, time-out, certificate, address: the user sees why.
        return LatestAnswer{std::nullopt, false, e.what()};
    }
    try {
        response.raise_for_status();
    } catch (const HttpStatusError& e) {
        if (e.status != 400) throw;
        return LatestAnswer{std::nullopt, true, refusal_reason(parse_latest_reply(body))};
    }
    return LatestAnswer{parse_latest_reply(body), false, std::nullopt};
}

}  // namespace vx::firmware
