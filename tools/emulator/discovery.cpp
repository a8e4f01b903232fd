#include "discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "after_flash.hpp"
#include "discovery_reply.hpp"
#include "flash_side.hpp"

namespace vx::emulator {

namespace {

constexpr std::string_view QUERY = "Discovery: Who is out there?";
constexpr int DISCOVERY_PORT = 30403;

class UdpSocket {
public:
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sleeps up to `ms`, cut short by a stop request. False when stopped.
bool pause_unless_stopped(int ms, const std::atomic<bool>& stop) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop) return false;
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())));
    }
    return !stop;
}

// True when the next datagram waiting is another query from `sender`. The
// program listens on the same port every run, so the late answer to one
// run's query would land in the next run's listening time; a controller that
// answers late therefore answers only the newest query of a sender that asked
// again while it waited.
bool newer_query_waiting(int fd, const sockaddr_in& sender, std::vector<char>& buffer) {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    return n >= 0 && std::string_view(buffer.data(), static_cast<std::size_t>(n)) == QUERY &&
           from.sin_addr.s_addr == sender.sin_addr.s_addr && from.sin_port == sender.sin_port;
}

// All replies leave in one system call, each from its own local address, so
// that a process holding hundreds of addresses answers as if they were
// hundreds of controllers answering at the same instant.
void send_all(int fd, const std::vector<DiscoveryReply>& replies, const sockaddr_in& to) {
    constexpr std::size_t control_size = CMSG_SPACE(sizeof(in_pktinfo));
    std::vector<mmsghdr> messages(replies.size());
    std::vector<iovec> parts(replies.size());
    std::vector<std::array<char, control_size>> controls(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        parts[i] = {const_cast<char*>(replies[i].bytes.data()), replies[i].bytes.size()};
        msghdr& header = messages[i].msg_hdr;
        header = {};
        header.msg_name = const_cast<sockaddr_in*>(&to);
        header.msg_namelen = sizeof to;
        header.msg_iov = &parts[i];
        header.msg_iovlen = 1;
        if (replies[i].source.empty()) continue;
        controls[i].fill(0);
        header.msg_control = controls[i].data();
        header.msg_controllen = control_size;
        cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
        cmsg->cmsg_level = IPPROTO_IP;
        cmsg->cmsg_type = IP_PKTINFO;
        cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        inet_pton(AF_INET, replies[i].source.c_str(), &info.ipi_spec_dst);
        std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    }
    std::size_t sent = 0;
    while (sent < messages.size()) {
        int n = ::sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(messages.size() - sent), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vx_emulator: discovery: send: %s\n", std::strerror(errno));
            // Skip the message that failed; the others still go out.
            ++sent;
            continue;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void serve(const nlohmann::json& controller, const std::atomic<bool>& stop) {
    const auto options = controller.value("discovery", nlohmann::json::object());
    if (options.is_object() && !options.value("enabled", true)) return;  // a web-only controller
    auto behaviour = read_discovery_behaviour(controller);
    auto addresses = controller_addresses(controller);
    std::vector<DiscoveryReply> replies;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        replies.push_back(build_discovery_reply(controller, addresses[i], static_cast<int>(i) + 1));

    int port = options.value("port", DISCOVERY_PORT);
    std::string shown_version = controller.value("sw_version", "");

    // Bound to every local address: a socket bound to one unicast address
    // would never see the broadcast query.
    UdpSocket socket;
    int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    int big = 4 << 20;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind to UDP port " + std::to_string(port) + ": " + std::strerror(errno));
    std::printf("vx_emulator: discovery: listening on UDP port %d for %zu address(es)\n", port,
                addresses.size());
    std::fflush(stdout);

    std::vector<char> buffer(65536);
    while (!stop) {
        pollfd waiting{socket.fd(), POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) continue;
        if (std::string_view(buffer.data(), static_cast<std::size_t>(n)) != QUERY) {
            char sender[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
            handle_other_datagram(std::string_view(buffer.data(), static_cast<std::size_t>(n)), sender);
            continue;
        }
        if (!behaviour.answer || away_after_flash()) continue;
        // A flashed controller tells the version it came back on.
        const std::string version = version_after_flash().value_or(controller.value("sw_version", ""));
        if (replies.size() == 1 && version != shown_version) {
            nlohmann::json changed = controller;
            changed["sw_version"] = version;
            replies[0] = build_discovery_reply(changed, addresses[0], 1);
            shown_version = version;
        }
        if (!pause_unless_stopped(behaviour.delay_ms, stop)) break;
        if (behaviour.delay_ms > 0 && newer_query_waiting(socket.fd(), from, buffer)) continue;
        std::vector<DiscoveryReply> round_replies;
        for (int copy = 0; copy < behaviour.burst; ++copy)
            round_replies.insert(round_replies.end(), replies.begin(), replies.end());
        for (int round = 0; round < behaviour.repeat; ++round) {
            if (round > 0 && !pause_unless_stopped(behaviour.repeat_gap_ms, stop)) break;
            send_all(socket.fd(), round_replies, from);
        }
    }
}

}  // namespace

void serve_discovery(const nlohmann::json& controller, const std::atomic<bool>& stop) {
    try {
        serve(controller, stop);
    } catch (const std::exception& e) {
        // A lab with a broken controller must fail loudly, not run without it.
        std::fprintf(stderr, "vx_emulator: discovery: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace vx::emulator
