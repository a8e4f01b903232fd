// `flash --retry-failed PATH`: the controllers an earlier `flash --json`
// did not finish, read from its output. Its last "summary" line names every
// controller; those whose "success" is false (failed, interrupted, not
// started) are the targets again, at the address the run used, with the
// host name, web port and name it showed.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "device/flash/controller_address.hpp"

namespace vx::cli {

// The targets of the JSON Lines `text` read from `name` ("-" for standard
// input), in the summary's order. Lines that are not a summary are passed
// over. Raises TargetListError naming the source (and the line) when there
// is no summary line, when the summary cannot be read, or when no
// controller in it failed.
std::vector<flash::Target> parse_retry_targets(std::string_view text, const std::string& name);

// The same for the file at `path` ("-": `standard_input`).
std::vector<flash::Target> read_retry_targets(const std::string& path, std::istream& standard_input);

}  // namespace vx::cli
