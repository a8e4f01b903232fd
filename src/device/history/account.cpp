#include "device/history/account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vx::history {

namespace {

// The effective user's entry, read with the re-entrant call: the window
// records flashes from worker threads.
template <class Member>
std::optional<std::string> account_member(Member member) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    const char* value = entry.*member;
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> account_name() { return account_member(&passwd::pw_name); }

std::optional<std::string> account_home() { return account_member(&passwd::pw_dir); }

}  // namespace vx::history
