// Test helpers: an emulated controller on loopback, run as its own process,
// and loopback addresses that behave in set ways.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vx::testing {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

inline std::string emulator_program() {
    for (const char* path : {VX_BINARY_DIR "/tools/emulator/vx_emulator", VX_BINARY_DIR "/vx_emulator"})
        if (std::filesystem::exists(path)) return path;
    throw std::runtime_error("vx_emulator is not built");
}

// One emulated controller on 127.0.0.1 with a free port, started from a
// temporary config and stopped (SIGTERM, by its pid) when the owner goes.
// `controller` is the config; its "address" and "web"."port" and "log" are
// filled in.
class Emulator {
public:
    explicit Emulator(nlohmann::json controller) {
        dir_ = std::filesystem::temp_directory_path() /
               ("vxh-emulator-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
        std::filesystem::create_directories(dir_);
        port_ = free_port();
        controller["address"] = "127.0.0.1";
        controller["web"]["port"] = port_;
        controller["web"]["log"] = log_path();
        const std::string config = (dir_ / "controller.json").string();
        std::ofstream(config) << controller.dump(2);

        const std::string program = emulator_program();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--config"),
                                const_cast<char*>(config.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start vx_emulator");
        if (controller["web"].value("fault", "") == "refuse") {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        for (int i = 0; i < 200 && !accepts_connections(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Emulator() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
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
    pid_t pid_ = -1;
};

// A loopback port whose accept queue is full: the kernel drops further SYNs
// unanswered, so a connection attempt times out as it would against a
// controller that is switched off.
class UnansweredPort {
public:
    UnansweredPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 0);
        // A backlog of 0 holds one connection; two leave no room for doubt.
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~UnansweredPort() {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace vx::testing
