// Real TFTP servers on loopback for the duration of a test or a benchmark:
// tftpd-hpa, and atftpd where it can be found; each with its own folder and
// a free port, stopped by its pid.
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
#include <vector>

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

// atftpd, the one server in Debian that takes windowsize on a write request.
// It is not among the project's packages: installed, the atftpd package
// takes over /usr/sbin/in.tftpd, the tftpd-hpa server everything else here
// relies on. tools/fetch-peers.sh unpacks a copy into the project's peers
// folder (VX_PEERS_DIR, given by the build); VX_ATFTPD names another copy.
inline std::optional<std::string> atftpd_program() {
    if (const char* named = std::getenv("VX_ATFTPD"); named != nullptr && *named != '\0') {
        if (::access(named, X_OK) == 0) return std::string(named);
        return std::nullopt;
    }
    const std::vector<std::string> places = {
#ifdef VX_PEERS_DIR
        std::string(VX_PEERS_DIR) + "/atftpd/usr/sbin/atftpd",
#endif
        "/usr/sbin/atftpd",
    };
    for (const auto& place : places)
        if (::access(place.c_str(), X_OK) == 0) return place;
    return std::nullopt;
}

// What both servers share: the folder (world-writable, since the servers
// drop to "nobody"), the port, and the child that runs until the owner goes.
class TftpServerProcess {
public:
    ~TftpServerProcess() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TftpServerProcess(const TftpServerProcess&) = delete;
    TftpServerProcess& operator=(const TftpServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

protected:
    explicit TftpServerProcess(const std::filesystem::path& base)
        : dir_(make_temp_dir(base, "vxt-tftpd-")), port_(free_udp_port()) {
        ::chmod(dir_.c_str(), 0777);
    }
    void start(const std::vector<std::string>& argv) {
        child_.emplace(argv);
        child_->wait_until([this] { return udp_port_bound(port_); }, argv.front() + " to bind its port");
    }

private:
    std::filesystem::path dir_;
    std::uint16_t port_;
    std::optional<vx::testing::ChildProcess> child_;
};

class TftpdServer : public TftpServerProcess {
public:
    // `base`: where the server's folder is made (/dev/shm keeps disk out of
    // benchmarks). `extra`: more of in.tftpd's options, such as
    // {"--refuse", "blksize"} or {"--blocksize", "1024"}.
    explicit TftpdServer(const std::filesystem::path& base = std::filesystem::temp_directory_path(),
                         const std::vector<std::string>& extra = {})
        : TftpServerProcess(base) {
        std::vector<std::string> argv{TFTPD_PROGRAM, "--foreground", "--address",
                                      "127.0.0.1:" + std::to_string(port()), "--create", "--secure"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(dir().string());
        start(argv);
    }
};

class AtftpdServer : public TftpServerProcess {
public:
    // `program`: what atftpd_program() found.
    explicit AtftpdServer(const std::string& program,
                          const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : TftpServerProcess(base) {
        start({program, "--daemon", "--no-fork", "--bind-address", "127.0.0.1", "--port", std::to_string(port()),
               "--logfile", "/dev/null", dir().string()});
    }
};

}  // namespace vx::test_support
