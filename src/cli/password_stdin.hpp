// --password-stdin: the controllers' password read from standard input, so
// that it never shows in the process list as the value of -p would.
#pragma once

#include <CLI/CLI.hpp>
#include <istream>
#include <string>

namespace vx::cli {

// Adds --password-stdin to `command`.
void add_password_stdin_flag(CLI::App& command, bool& flag);

// The password for --password-stdin, read from `in`. When `in` is standard
// input and that is a terminal, "Password: " is asked on standard error and
// the terminal does not echo what is typed (its settings are put back
// afterwards, also on failure). Throws UsageError when `password_option`
// (-p) was given too, when `in` holds no password, or when the terminal's
// echo cannot be turned off (nothing is read then).
std::string password_from_stdin(const CLI::Option& password_option, std::istream& in);

// The first line of `in`, its line end ("\n" or "\r\n") removed; the rest
// of the input is left unread. Throws UsageError when the input is empty or
// its first line is.
std::string read_password(std::istream& in);

}  // namespace vx::cli
