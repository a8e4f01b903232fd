// A real tftpd-hpa server on loopback for the duration of a test or a
// benchmark: its own folder, a free port, stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace vx::test_support {

inline constexpr const char* TFTPD_PROGRAM = "/usr/sbin/in.tftpd";

inline bool tftpd_available() { return ::access(TFTPD_PROGRAM, X_OK) == 0; }

// A UDP port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// True once some socket is bound to 127.0.0.1:port (per /proc/net/udp).
inline bool udp_port_bound(std::uint16_t port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

inline std::filesystem::path make_temp_dir(const std::filesystem::path& base, const std::string& stem) {
    std::string pattern = (base / (stem + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

class TftpdServer {
public:
    // `base`: where the server's folder is made (/dev/shm keeps disk out of
    // benchmarks). The folder is world-writable: the server drops to "nobody".
    explicit TftpdServer(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : dir_(make_temp_dir(base, "vxt-tftpd-")), port_(free_udp_port()) {
        ::chmod(dir_.c_str(), 0777);
        const std::string address = "127.0.0.1:" + std::to_string(port_);
        child_.emplace(std::vector<std::string>{TFTPD_PROGRAM, "--foreground", "--address", address, "--create", "--secure",
                                                dir_.string()});
        child_->wait_until([this] { return udp_port_bound(port_); }, "in.tftpd to bind its port");
    }
    ~TftpdServer() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TftpdServer(const TftpdServer&) = delete;
    TftpdServer& operator=(const TftpdServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::uint16_t port_;
    std::optional<vx::testing::ChildProcess> child_;
};

}  // namespace vx::test_support
