// Test helper: an emulated controller on loopback, run as its own process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/loopback.hpp"

namespace vx::testing {

inline std::string emulator_program() {
    for (const char* path : {VX_BINARY_DIR "/tools/emulator/vx_emulator", VX_BINARY_DIR "/vx_emulator"})
        if (std::filesystem::exists(path)) return path;
    throw std::runtime_error("vx_emulator is not built");
}

// One emulated controller on 127.0.0.1 with a free port, started from a
// temporary config and stopped (SIGTERM, by its pid) when the owner goes.
// `controller` is the config; its "address" and "web"."port", "port_file"
// and "log" are filled in.
class Emulator {
public:
    explicit Emulator(nlohmann::json controller) {
        dir_ = std::filesystem::temp_directory_path() /
               ("vxh-emulator-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
        std::filesystem::create_directories(dir_);
        const bool refuses = controller["web"].value("fault", "") == "refuse";
        // A refusing controller listens nowhere: any closed port will do.
        // Otherwise the emulator takes a free port itself and names it.
        port_ = refuses ? free_port() : 0;
        controller["address"] = "127.0.0.1";
        controller["web"]["port"] = port_;
        controller["web"]["port_file"] = (dir_ / "port").string();
        controller["web"]["log"] = log_path();
        // Only the web side: several of these run at once on loopback, and
        // the discovery port can be bound by one process only.
        if (!controller.contains("discovery")) controller["discovery"]["enabled"] = false;
        const std::string config = (dir_ / "controller.json").string();
        std::ofstream(config) << controller.dump(2);

        child_.emplace(std::vector<std::string>{emulator_program(), "--config", config});
        if (refuses) return;
        child_->wait_until([this] { return std::ifstream(dir_ / "port") >> port_ && port_ != 0; },
                           "vx_emulator to listen");
    }
    ~Emulator() {
        child_.reset();
        std::filesystem::remove_all(dir_);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    int port() const { return port_; }
    // The address as a user would enter it: "127.0.0.1:port".
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log_path() const { return (dir_ / "requests.log").string(); }

    // The request lines received so far.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    int port_ = 0;
    std::optional<ChildProcess> child_;
};

}  // namespace vx::testing
