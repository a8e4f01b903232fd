/*
 * Maps errno values to message text and to the project's failure kinds; throw_socket_failure uses
 * is_connection_errno to choose between ConnectionError and SocketError.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <system_error>

#include "common/errors.hpp"

namespace vx::platform {

// generic_category gives the standard POSIX message for the errno value.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string os_error_text(std::string_view what, int error) {
    std::string text(what);
    text += ": ";
    text += errno_text(error);
    return text;
}

bool is_connection_errno(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

void throw_socket_failure(int error, const std::string& text) {
    // Any other errno, 0 included, becomes SocketError.
    if (is_connection_errno(error)) throw ConnectionError(text);
    throw SocketError(text);
}

}  // namespace vx::platform
