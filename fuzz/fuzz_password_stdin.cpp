// Any bytes as the standard input of --password-stdin: a password comes out
// whole (no line end in it, nothing from a later line) or the input is
// refused as a usage error, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/password_stdin.hpp"
#include "common/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::string password;
    try {
        password = vx::cli::read_password(in);
    } catch (const vx::UsageError&) {
        return 0;
    }
    if (password.empty() || password.find('\n') != std::string::npos) std::abort();
    if (input.compare(0, password.size(), password) != 0) std::abort();  // the start of the input
    const std::string rest = input.substr(password.size());
    if (!rest.empty() && rest != "\r" && rest[0] != '\n' && rest.rfind("\r\n", 0) != 0) std::abort();
    return 0;
}
