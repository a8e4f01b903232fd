// What an errno value from a system call means to this program: the failure
// kind it belongs to and its text. The one place either is decided.
#pragma once

#include <string>
#include <string_view>

namespace vx::platform {

// The system's own text, e.g. "Connection refused".
std::string errno_text(int error);

// "<what>: <errno text>", the form every system-call failure is shown in.
std::string os_error_text(std::string_view what, int error);

// The connection family (refused, reset, aborted, broken pipe, the peer's
// host or network unreachable or down): the peer is the problem, not the
// local socket.
bool is_connection_errno(int error);

// Throws the failure kind `error` belongs to, with `text` as its message:
// ConnectionError for the connection family, SocketError otherwise.
[[noreturn]] void throw_socket_failure(int error, const std::string& text);

}  // namespace vx::platform
