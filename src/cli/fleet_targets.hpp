// The controllers a fleet flash works on: the -i addresses and the
// --targets list, host names resolved up front, each address once, in the
// order first given.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "device/flash/controller_address.hpp"

namespace vx::cli {

// Turns an address or host name into a dotted IPv4 address; throws
// AddressResolutionError when the name does not resolve.
using Resolver = std::function<std::string(const std::string&)>;

// The system's own lookup (a dotted address is returned unchanged).
Resolver host_lookup();

// Reads a target list: one address or host name per line, each optionally
// with ":port" for its web interface (blank lines and lines starting with
// '#' ignored), or the JSON array that `discovery --json` prints. `name` is how errors call the source ("-" for standard input).
// Each entry is resolved as it is read; a target given by name keeps it as
// its host name. Raises TargetListError naming the source and line.
std::vector<flash::Target> parse_targets(std::istream& in, const std::string& name, const Resolver& resolve);

// Reads the list at `path` ("-": `standard_input`).
std::vector<flash::Target> read_targets(const std::string& path, std::istream& standard_input,
                                        const Resolver& resolve);

// `addresses` (resolved here) then `listed`, each address once: two names
// of one controller are one target (the first keeps its names, or takes a
// later one's). Raises TargetListError for an invalid or unresolvable -i
// value or when nothing is left.
std::vector<flash::Target> merge_targets(const std::vector<std::string>& addresses,
                                         const std::vector<flash::Target>& listed, const Resolver& resolve);

}  // namespace vx::cli
