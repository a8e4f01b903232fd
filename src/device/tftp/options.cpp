/*
 * Checks the options a caller asks for, builds the write request's option list from them, and
 * judges a device's option acknowledgement. negotiate starts from the standard parameters and
 * overwrites the block size or the window size only for options the acknowledgement names. Every
 * such value is parsed by decimal() and checked by granted_value(). Each refusal is a
 * TftpProtocolError, and any device text in its message goes through printable().
 */
#include "device/tftp/options.hpp"

#include <algorithm>
#include <string>

#include "common/errors.hpp"
#include "device/tftp/log.hpp"

namespace vx::tftp {
namespace {

// Informational options a device may volunteer: neither changes what is sent.
constexpr std::string_view OPTION_TSIZE = "tsize";
constexpr std::string_view OPTION_TIMEOUT = "timeout";

// Longer than any value this client accepts, short enough not to overflow.
constexpr std::size_t MAX_VALUE_DIGITS = 9;

// Only A to Z are folded, so the result does not depend on the locale.
std::string lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// A decimal value as granted; nothing for text that is no plain number.
std::optional<std::size_t> decimal(std::string_view text) {
    // Nine digits allow at most 999999999, which fits a size_t, so the loop cannot overflow. A
    // longer value is refused, even one with leading zeros such as "0000000512".
    if (text.empty() || text.size() > MAX_VALUE_DIGITS) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        // A sign, a space or any other character means the text is not a plain number.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// One granted value against the range [minimum, asked], or against the
// standard value when it was not asked for.
template <typename T>
T granted_value(std::string_view name, const OptionValue& raw, const std::optional<T>& asked, T minimum, T standard) {
    // The value must hold text, the form decode_options produces; any other alternative makes
    // std::get throw bad_variant_access.
    const std::string& text = std::get<std::string>(raw);
    const auto value = decimal(text);
    const std::string shown = std::string(name) + " " + printable(text);
    if (!asked) {
        // An option that was not asked for is tolerated only at its standard value: blksize 512
        // passes, while blksize 1024 is refused.
        if (value && *value == static_cast<std::size_t>(standard)) return standard;
        throw TftpProtocolError("Device acknowledged an option that was not asked for: " + shown);
    }
    // With blksize 1428 asked, a grant of 1024 passes, 4 is refused as below 8, and 1500 fails the
    // next check.
    if (!value || *value < static_cast<std::size_t>(minimum))
        throw TftpProtocolError("Device acknowledged an option with an unusable value: " + shown);
    if (*value > static_cast<std::size_t>(*asked))
        throw TftpProtocolError("Device granted more than was asked for: " + shown + " (asked " +
                                std::to_string(*asked) + ")");
    return static_cast<T>(*value);
}

}  // namespace

void check_transfer_options(const TransferOptions& options) {
    // Both bounds are inclusive: block sizes 8 and 65464 pass, while 7 fails.
    if (options.block_size && (*options.block_size < MIN_BLOCK_SIZE || *options.block_size > MAX_BLOCK_SIZE))
        throw UsageError("TFTP block size " + std::to_string(*options.block_size) + " is not from " +
                         std::to_string(MIN_BLOCK_SIZE) + " to " + std::to_string(MAX_BLOCK_SIZE));
    if (options.window_size && (*options.window_size < MIN_WINDOW_SIZE || *options.window_size > MAX_WINDOW_SIZE))
        throw UsageError("TFTP window size " + std::to_string(*options.window_size) + " is not from " +
                         std::to_string(MIN_WINDOW_SIZE) + " to " + std::to_string(MAX_WINDOW_SIZE));
}

OptionList request_options(const TransferOptions& wanted) {
    OptionList list;
    // Block size goes before window size. Empty options give an empty list, so the request carries
    // no option.
    if (wanted.block_size) list.set(std::string(OPTION_BLKSIZE), std::to_string(*wanted.block_size));
    if (wanted.window_size) list.set(std::string(OPTION_WINDOWSIZE), std::to_string(*wanted.window_size));
    return list;
}

TransferParameters negotiate(const OptionList& acknowledged, const TransferOptions& asked) {
    // Options missing from the acknowledgement keep their standard values, so a device that grants
    // only windowsize runs with 512-byte blocks.
    TransferParameters granted;
    for (const auto& [name, value] : acknowledged) {
        const std::string key = lower_case(name);
        if (key == OPTION_BLKSIZE) {
            granted.block_size = granted_value(OPTION_BLKSIZE, value, asked.block_size, MIN_BLOCK_SIZE, BLOCK_SIZE);
        } else if (key == OPTION_WINDOWSIZE) {
            granted.window_size =
                granted_value(OPTION_WINDOWSIZE, value, asked.window_size, MIN_WINDOW_SIZE, STANDARD_WINDOW_SIZE);
        } else if (key != OPTION_TSIZE && key != OPTION_TIMEOUT) {
            throw TftpProtocolError("Device acknowledged an option that was not asked for: " + printable(name));
        }
    }
    return granted;
}

}  // namespace vx::tftp
