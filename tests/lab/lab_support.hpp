// Helpers of the lab's end-to-end tests: run a program inside one of the
// lab's namespaces and capture what it did, read the lab's layout, and skip
// where the lab cannot run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::lab {

struct CommandResult {
    int status = -1;         // exit status; 128 + signal number when killed
    bool timed_out = false;  // killed because it ran past its time
    std::string out;
    std::string err;
};

// The namespace prefix: $VX_LAB_PREFIX, "vxl" by default.
std::string prefix();

// The full name of the lab namespace `name` ("host" -> "vxl-host").
std::string namespace_name(std::string_view name);

// Why the lab tests cannot run here: not root ("skipped: the lab needs
// root"). Empty when they can.
std::optional<std::string> skip_reason();

// The layout the running lab was built from. Fails the calling test (and
// returns null) when the lab is not up.
nlohmann::json layout();

// The controller entry of the layout whose namespace is `name`.
nlohmann::json controller(std::string_view name);

// The address of the controller in namespace `name`.
std::string address_of(std::string_view name);

// The folder where the emulator of `name` keeps its request log, the files
// it received and the relay's hold markers.
std::filesystem::path controller_folder(std::string_view name);

// The whole file as it is ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The lines of the request log of the controller `name`.
std::vector<std::string> request_log(std::string_view name);

// Writes `size` pseudo-random bytes (the same for the same seed) to `path`.
std::filesystem::path write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed);

// Runs `argv` (no shell; empty arguments are passed as they are), killing
// it after `limit`.
CommandResult run(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `argv` inside the lab namespace `name`.
CommandResult run_in(std::string_view name, std::vector<std::string> argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `argv` inside the namespace "host", where vxtools normally runs.
CommandResult run_on_host(std::vector<std::string> argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));

// Switches the controller `name` off and on: no bootloader running,
// nothing received, an empty log.
CommandResult power_cycle(std::string_view name);

// The program under test.
std::string vxtools();

// Runs the program under test with `args` in the namespace "host".
CommandResult vxtools_on_host(std::vector<std::string> args,
                               std::chrono::milliseconds limit = std::chrono::seconds(30));

// The same with a hosts file of its own holding `hosts`, in a mount
// namespace of its own: nothing of the machine's is changed. Its name
// server is on loopback, where nothing answers, so a name the file does not
// hold fails at once and no query leaves the namespace.
CommandResult vxtools_with_hosts(const std::string& hosts, std::vector<std::string> args,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// The text split at line feeds; a final line feed ends the last line.
std::vector<std::string> lines_of(std::string_view text);

// Unicode code points in UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace vx::lab

// Skips the calling test where the lab cannot run.
#define VX_REQUIRE_LAB()                                                  \
    do {                                                                  \
        if (auto vx_why = ::vx::lab::skip_reason()) GTEST_SKIP() << *vx_why; \
    } while (0)
