// Turns a failed curl transfer into one of the project's failure kinds.
#pragma once

#include <string>

namespace vx::http::internal {

// `code` is the CURLcode of the transfer, `detail` curl's own description of
// this failure (may be empty), `connected` whether a connection to the peer
// had been made before it failed.
[[noreturn]] void raise_curl_failure(int code, const std::string& detail, bool connected);

}  // namespace vx::http::internal
