// The user account the program runs as, from the system's account database.
#pragma once

#include <optional>
#include <string>

namespace vx::history {

// The login name of the effective user; nothing when the account is unknown.
std::optional<std::string> account_name();
// The home folder of the effective user's account; nothing when unknown.
std::optional<std::string> account_home();

}  // namespace vx::history
