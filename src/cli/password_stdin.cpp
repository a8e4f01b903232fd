#include "cli/password_stdin.hpp"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "common/errors.hpp"
#include "platform/terminal_echo.hpp"

namespace vx::cli {

void add_password_stdin_flag(CLI::App& command, bool& flag) {
    // Checked against -p by password_from_stdin rather than with excludes(),
    // which would change the help line of -p.
    command.add_flag("--password-stdin", flag, "Read the password from the first line of standard input");
}

std::string password_from_stdin(const CLI::Option& password_option, std::istream& in) {
    if (password_option.count() > 0) throw UsageError("--password-stdin and -p cannot both give the password");
    const bool typed = in.rdbuf() == std::cin.rdbuf() && platform::is_terminal(STDIN_FILENO);
    if (!typed) return read_password(in);
    std::optional<platform::EchoOff> unseen;
    try {
        // Echo goes off before the prompt shows: nothing typed after it is seen.
        unseen.emplace(STDIN_FILENO);
    } catch (const Error& refused) {
        // Nothing is read: a password must not show as it is typed.
        throw UsageError(std::string("--password-stdin: ") + refused.what());
    }
    std::cerr << "Password: " << std::flush;
    std::string password;
    try {
        password = read_password(in);
    } catch (const UsageError&) {
        std::cerr << '\n' << std::flush;
        throw;
    }
    unseen.reset();
    std::cerr << '\n' << std::flush;  // the line end the terminal did not show
    return password;
}

std::string read_password(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw UsageError("--password-stdin: standard input holds no password");
    return line;
}

}  // namespace vx::cli
