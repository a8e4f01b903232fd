// The controllers a fleet flash works on: the -i addresses and the
// --targets list, each address once, in the order first given.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "device/fleet/fleet_options.hpp"
#include "device/fleet/target_address.hpp"

namespace vx::cli {

using fleet::is_address_or_host_name;

// Reads a target list: one address or host name per line (blank lines and
// lines starting with '#' ignored), or the JSON array that `discovery --json`
// prints. `name` is how errors call the source ("-" for standard input).
// Raises TargetListError naming the source and line.
std::vector<fleet::Target> parse_targets(std::istream& in, const std::string& name);

// Reads the list at `path` ("-": `standard_input`).
std::vector<fleet::Target> read_targets(const std::string& path, std::istream& standard_input);

// `addresses` then `listed`, each address once (the first keeps its name,
// or takes a later one's). Raises TargetListError for an invalid -i value or
// when nothing is left.
std::vector<fleet::Target> merge_targets(const std::vector<std::string>& addresses,
                                         const std::vector<fleet::Target>& listed);

}  // namespace vx::cli
