// The one place that knows which curl failure is which of our failure kinds.
#include "platform/internal/curl_errors.hpp"

#include <curl/curl.h>

#include "common/errors.hpp"

namespace vx::http::internal {

void raise_curl_failure(int code, const std::string& detail, bool connected) {
    const auto curl_code = static_cast<CURLcode>(code);
    const std::string text = detail.empty() ? curl_easy_strerror(curl_code) : detail;
    switch (curl_code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw InvalidUrlError(text);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw AddressResolutionError(text);
        case CURLE_OPERATION_TIMEDOUT:
            // curl reports both kinds of time-out with this one code; what
            // tells them apart is whether the connection was ever made.
            if (!connected) throw ConnectTimeoutError(text);
            throw HttpTransferError(text);
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            throw ConnectionError(text);
        default:
            throw HttpTransferError(text);
    }
}

}  // namespace vx::http::internal
