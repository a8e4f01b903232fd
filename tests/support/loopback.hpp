// Test helpers for loopback sockets: free ports, listeners, and a port that
// behaves like a controller that is switched off.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vx::testing {

inline sockaddr_in loopback_address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A TCP socket bound to 127.0.0.1 on a port the kernel picks, listening
// with the given backlog (not listening for a negative one).
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr = loopback_address(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (backlog >= 0) ::listen(fd_, backlog);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline int free_port() {
    return LoopbackListener(-1).port();
}

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
inline int free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback_address(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback_address(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A loopback port whose accept queue is full: the kernel drops further SYNs
// unanswered, so a connection attempt times out as it would against a
// controller that is switched off.
class UnansweredPort {
public:
    UnansweredPort() : listener_(0) {
        // A backlog of 0 holds one connection; two leave no room for doubt.
        const sockaddr_in addr = loopback_address(listener_.port());
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~UnansweredPort() {
        for (const int fd : fillers_) ::close(fd);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

private:
    LoopbackListener listener_;
    std::vector<int> fillers_;
};

}  // namespace vx::testing
