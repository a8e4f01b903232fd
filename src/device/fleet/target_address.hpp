// Which texts may name a controller to flash: the command line's -i and
// target lists, and the window's "Add address…", check alike.
#pragma once

#include <string_view>

namespace vx::fleet {

// True for a dotted IPv4 address or a host name (letters, digits, '-' and
// '.', labels of 1 to 63 characters).
bool is_address_or_host_name(std::string_view text);

}  // namespace vx::fleet
