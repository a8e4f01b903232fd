// The transfer options the client may ask for in its write request (block
// size, RFC 2348; window size, RFC 7440) and the check of what a device's
// option acknowledgement grants (RFC 2347).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "device/tftp/packet.hpp"

namespace vx::tftp {

inline constexpr std::size_t MIN_BLOCK_SIZE = 8;
inline constexpr std::size_t MAX_BLOCK_SIZE = 65464;
inline constexpr int MIN_WINDOW_SIZE = 1;
inline constexpr int MAX_WINDOW_SIZE = 64;
inline constexpr int STANDARD_WINDOW_SIZE = 1;  // lock-step: each block waits for its acknowledgement

inline constexpr std::string_view OPTION_BLKSIZE = "blksize";
inline constexpr std::string_view OPTION_WINDOWSIZE = "windowsize";

// What the write request asks for; an absent value is not asked for, and a
// request without any carries no option at all.
struct TransferOptions {
    std::optional<std::size_t> block_size;  // MIN_BLOCK_SIZE to MAX_BLOCK_SIZE
    std::optional<int> window_size;         // MIN_WINDOW_SIZE to MAX_WINDOW_SIZE

    bool empty() const { return !block_size && !window_size; }
    bool operator==(const TransferOptions&) const = default;
};

// What one transfer runs with: the standard values unless the device
// granted others.
struct TransferParameters {
    std::size_t block_size = BLOCK_SIZE;
    int window_size = STANDARD_WINDOW_SIZE;

    bool operator==(const TransferParameters&) const = default;
};

// Throws UsageError naming the value when one is out of its range.
void check_transfer_options(const TransferOptions& options);

// The option list of a write request asking for `wanted`.
OptionList request_options(const TransferOptions& wanted);

// The parameters an option acknowledgement grants for a request that asked
// for `asked`. Names are compared without regard to case. A granted value
// may be smaller than asked, never larger; an option not asked for is
// accepted only when it changes nothing the client sends ("tsize",
// "timeout", or the standard block size or window size). Anything else
// throws TftpProtocolError saying why: the device must then be told (error 8).
TransferParameters negotiate(const OptionList& acknowledged, const TransferOptions& asked);

}  // namespace vx::tftp
