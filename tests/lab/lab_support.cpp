/*
 * Implements the lab helpers. Names and paths come from the prefix ($VX_LAB_PREFIX or "vxl") and
 * VX_BINARY_DIR, and the layout is read from the JSON file that lab.sh leaves in the lab's folder.
 * Every command goes through run, which wraps the child-process helper. run_in prefixes `ip netns
 * exec` so the program runs in a lab namespace, and run_on_host, vxtools_on_host and power_cycle
 * build on it in turn. vxtools_with_hosts also gives the program a private mount namespace with
 * name-resolution files of its own.
 */
#include "lab_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "support/child_process.hpp"

namespace vx::lab {

std::string prefix() {
    const char* value = std::getenv("VX_LAB_PREFIX");
    // An unset variable and an empty one both fall back to "vxl".
    return value && *value ? value : "vxl";
}

std::string namespace_name(std::string_view name) { return prefix() + "-" + std::string(name); }

std::optional<std::string> skip_reason() {
    // Only the effective user id is checked, so a non-root user is skipped even if it holds
    // network capabilities.
    if (::geteuid() != 0) return "skipped: the lab needs root";
    return std::nullopt;
}

nlohmann::json layout() {
    // lab.sh keeps a copy of the layout it built beside its pid files.
    const std::string path = std::string(VX_BINARY_DIR) + "/lab-" + prefix() + "/layout.json";
    std::ifstream in(path);
    if (!in) {
        // ADD_FAILURE marks the calling test failed but lets it go on. The null JSON it gets back
        // is not an object, which controller checks for.
        ADD_FAILURE() << "the lab is not up (no " << path << "): run tests/lab/lab.sh up " << VX_BINARY_DIR;
        return nullptr;
    }
    // A malformed file is not handled here: parse throws, and gtest reports the exception as a
    // failure of the calling test.
    return nlohmann::json::parse(in);
}

nlohmann::json controller(std::string_view name) {
    auto lab = layout();
    // The first entry whose "namespace" equals `name` wins. A missing "controllers" key yields no
    // entries, and an entry without "namespace" compares as "".
    if (lab.is_object())
        for (const auto& entry : lab["controllers"])
            if (entry.value("namespace", "") == name) return entry;
    ADD_FAILURE() << "the lab has no controller in namespace " << name;
    return nullptr;
}

// at throws on the null entry returned for an unknown name, so such a name fails the test both
// through ADD_FAILURE and through the exception.
std::string address_of(std::string_view name) { return controller(name).at("address"); }

std::filesystem::path controller_folder(std::string_view name) {
    // The path is computed from the prefix alone; the layout is not read and nothing checks that
    // the folder exists.
    return std::filesystem::path(VX_BINARY_DIR) / ("lab-" + prefix()) / "controllers" / std::string(name);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened leaves the stream without data, so nothing is written and the
    // result is "".
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> request_log(std::string_view name) {
    return lines_of(read_file(controller_folder(name) / "requests.log"));
}

std::filesystem::path write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed) {
    // A fixed seed gives the same mt19937 sequence on every run, so the bytes can be reproduced.
    // Each byte keeps the low eight bits of one 32-bit draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

CommandResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    vx::testing::ChildResult done = vx::testing::run_to_end(argv, limit);
    return CommandResult{done.status, done.timed_out, std::move(done.out), std::move(done.err)};
}

CommandResult run_in(std::string_view name, std::vector<std::string> argv, std::chrono::milliseconds limit) {
    // For example, {"vxtools", "discovery"} in "host" becomes ip netns exec vxl-host vxtools
    // discovery.
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespace_name(name)});
    return run(argv, limit);
}

CommandResult run_on_host(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    return run_in("host", std::move(argv), limit);
}

CommandResult power_cycle(std::string_view name) {
    // The switch sits on the controller's web side, on whatever port it listens.
    const auto web = controller(name).value("web", nlohmann::json::object());
    const std::string port = web.contains("port") ? ":" + std::to_string(web["port"].get<int>()) : "";
    return run_on_host({"curl", "-sf", "-o", "/dev/null", "http://" + address_of(name) + port + "/lab/power_cycle"});
}

// Adjacent string literals are concatenated, so VX_BINARY_DIR has to expand to a string literal.
std::string vxtools() { return VX_BINARY_DIR "/vxtools"; }

CommandResult vxtools_on_host(std::vector<std::string> args, std::chrono::milliseconds limit) {
    args.insert(args.begin(), vxtools());
    return run_on_host(std::move(args), limit);
}

CommandResult vxtools_with_hosts(const std::string& hosts, std::vector<std::string> args,
                                  std::chrono::milliseconds limit) {
    // One folder per process: test programs of one lab may run side by side.
    const auto folder = std::filesystem::path(VX_BINARY_DIR) / ("hosts-" + prefix() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "hosts") << hosts;
    std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
    // The folder is passed as $0 and the rest as "$@". The shell bind-mounts both files inside the
    // mount namespace made by unshare, where private propagation keeps the mounts from reaching
    // the machine. It then execs `ip netns exec`, so vxtools runs in the host namespace.
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                  "mount --bind \"$0/hosts\" /etc/hosts && mount --bind \"$0/resolv.conf\" "
                                  "/etc/resolv.conf && exec \"$@\"",
                                  folder.string(), "ip", "netns", "exec", namespace_name("host"), vxtools()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run(argv, limit);
    // The folder is removed whatever the run's status; an exception thrown by run would skip this
    // step.
    std::filesystem::remove_all(folder);
    return result;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // Empty text gives no lines. "a\nb\n" gives {"a", "b"}, because the loop ends when nothing
    // follows the last line feed, while "a\n\nb" keeps its empty middle line.
    while (!text.empty()) {
        auto end = text.find('\n');
        // substr with npos takes the rest, so a last line without a line feed is kept.
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace vx::lab
