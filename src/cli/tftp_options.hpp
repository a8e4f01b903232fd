// The TFTP transfer options of `flash`: --tftp-blksize and --tftp-windowsize.
// Neither is set by default, and then the write request carries no option.
#pragma once

#include <CLI/CLI.hpp>

#include "device/tftp/options.hpp"

namespace vx::cli {

// Binds both options into `options`. A value that is no whole number within
// its range is bad input found before anything is sent: one line on stderr
// ("Error: --tftp-blksize takes a whole number from 8 to 65464, not '7'")
// and status 2.
void add_tftp_options(CLI::App& command, tftp::TransferOptions& options);

}  // namespace vx::cli
