#include "lab_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "support/child_process.hpp"

namespace vx::lab {

std::string prefix() {
    const char* value = std::getenv("VX_LAB_PREFIX");
    return value && *value ? value : "vxl";
}

std::string namespace_name(std::string_view name) { return prefix() + "-" + std::string(name); }

std::optional<std::string> skip_reason() {
    if (::geteuid() != 0) return "skipped: the lab needs root";
    return std::nullopt;
}

nlohmann::json layout() {
    // lab.sh keeps a copy of the layout it built beside its pid files.
    const std::string path = std::string(VX_BINARY_DIR) + "/lab-" + prefix() + "/layout.json";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "the lab is not up (no " << path << "): run tests/lab/lab.sh up " << VX_BINARY_DIR;
        return nullptr;
    }
    return nlohmann::json::parse(in);
}

nlohmann::json controller(std::string_view name) {
    auto lab = layout();
    if (lab.is_object())
        for (const auto& entry : lab["controllers"])
            if (entry.value("namespace", "") == name) return entry;
    ADD_FAILURE() << "the lab has no controller in namespace " << name;
    return nullptr;
}

command_result run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    vx::testing::ChildResult done = vx::testing::run_to_end(argv, limit);
    return command_result{done.status, done.timed_out, std::move(done.out), std::move(done.err)};
}

command_result run_in(std::string_view name, std::vector<std::string> argv, std::chrono::milliseconds limit) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespace_name(name)});
    return run(argv, limit);
}

command_result run_on_host(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    return run_in("host", std::move(argv), limit);
}

std::string vxtools() { return VX_BINARY_DIR "/vxtools"; }

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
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
