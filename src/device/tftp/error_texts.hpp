// The TFTP client's fixed table of error texts (RFC 1350, RFC 2347). The
// client never sends a free text in an error packet: the code picks the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::tftp {

inline constexpr std::uint16_t ERR_NOT_DEFINED = 0;
inline constexpr std::uint16_t ERR_FILE_NOT_FOUND = 1;
inline constexpr std::uint16_t ERR_ACCESS_VIOLATION = 2;
inline constexpr std::uint16_t ERR_DISK_FULL = 3;
inline constexpr std::uint16_t ERR_ILLEGAL_OPERATION = 4;
inline constexpr std::uint16_t ERR_UNKNOWN_TRANSFER_ID = 5;
inline constexpr std::uint16_t ERR_FILE_EXISTS = 6;
inline constexpr std::uint16_t ERR_NO_SUCH_USER = 7;
inline constexpr std::uint16_t ERR_OPTION_NEGOTIATION = 8;

inline constexpr std::array<std::string_view, 9> ERROR_TEXTS = {
    "Not defined, see error message (if any).",
    "File not found.",
    "Access violation.",
    "Disk full or allocation exceeded.",
    "Illegal TFTP operation.",
    "Unknown transfer ID.",
    "File already exists.",
    "No such user.",
    "Terminate transfer due to option negotiation.",
};

inline std::optional<std::string_view> error_text(std::uint16_t code) {
    if (code < ERROR_TEXTS.size()) return ERROR_TEXTS[code];
    return std::nullopt;
}

}  // namespace vx::tftp
