#include "cli/tftp_options.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "common/errors.hpp"

namespace vx::cli {

namespace {

// True when `text` is a whole number from `lowest` to `highest` (decimal
// digits, no sign, no exponent).
bool whole_number_within(std::string_view text, std::int64_t lowest, std::int64_t highest) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= lowest &&
           value <= highest;
}

// Checks the text of `option` before the parser converts it. Bad input gets
// the one-line reason the command line gives for every value it checks
// itself; CLI::RuntimeError then ends the parse with that status and
// without the parser's own message.
CLI::Validator within(std::string option, std::int64_t lowest, std::int64_t highest) {
    const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [option, lowest, highest, range](std::string& text) -> std::string {
            if (whole_number_within(text, lowest, highest)) return {};
            throw CLI::RuntimeError(report_bad_input(
                UsageError(option + " takes a whole number from " + range + ", not '" + text + "'")));
        },
        "INT in [" + std::to_string(lowest) + " - " + std::to_string(highest) + "]");
}

}  // namespace

void add_tftp_options(CLI::App& command, tftp::TransferOptions& options) {
    const auto block_sizes = within("--tftp-blksize", tftp::MIN_BLOCK_SIZE, tftp::MAX_BLOCK_SIZE);
    const auto window_sizes = within("--tftp-windowsize", tftp::MIN_WINDOW_SIZE, tftp::MAX_WINDOW_SIZE);
    command
        .add_option("--tftp-blksize", options.block_size,
                    "TFTP block size asked of the bootloader (512 when it does not take the option)")
        ->check(block_sizes);
    command
        .add_option(
            "--tftp-windowsize", options.window_size,
            "TFTP blocks sent before an acknowledgement is awaited (1 when the bootloader does not take "
            "the option)")
        ->check(window_sizes);
}

}  // namespace vx::cli
