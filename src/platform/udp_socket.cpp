#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/errors.hpp"

namespace vx::platform {
namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool is_connection_errno(int err) {
    return err == ECONNREFUSED || err == ECONNRESET || err == ECONNABORTED || err == EPIPE ||
           err == EHOSTUNREACH || err == ENETUNREACH;
}

[[noreturn]] void throw_io_error(const std::string& what) {
    if (is_connection_errno(errno)) throw ConnectionError(os_error(what));
    throw SocketError(os_error(what));
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    if (inet_pton(AF_INET, endpoint.address.c_str(), &addr.sin_addr) != 1)
        throw SocketError("not an IPv4 address: " + endpoint.address);
    return addr;
}

Endpoint from_sockaddr(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return Endpoint{text, ntohs(addr.sin_port)};
}

}  // namespace

UdpSocket::UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw SocketError(os_error("socket"));
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UdpSocket::bind(const Endpoint& local) {
    const sockaddr_in addr = to_sockaddr(local);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw SocketError(os_error("bind " + local.address + ":" + std::to_string(local.port)));
}

Endpoint UdpSocket::local_endpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw SocketError(os_error("getsockname"));
    return from_sockaddr(addr);
}

void UdpSocket::set_broadcast(bool enabled) {
    const int value = enabled ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        throw SocketError(os_error("SO_BROADCAST"));
}

void UdpSocket::set_receive_buffer(int bytes) {
    // SO_RCVBUFFORCE passes over net.core.rmem_max but needs CAP_NET_ADMIN.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void UdpSocket::send_to(std::span<const std::byte> data, const Endpoint& destination) {
    const sockaddr_in addr = to_sockaddr(destination);
    if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0)
        throw_io_error("sendto " + destination.address + ":" + std::to_string(destination.port));
}

void UdpSocket::connect(const Endpoint& peer) {
    const sockaddr_in addr = to_sockaddr(peer);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw_io_error("connect " + peer.address + ":" + std::to_string(peer.port));
}

void UdpSocket::send(std::span<const std::byte> data) {
    if (::send(fd_, data.data(), data.size(), 0) < 0) throw_io_error("send");
}

bool UdpSocket::wait_readable(std::chrono::milliseconds timeout) const {
    pollfd pfd{fd_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) throw SocketError(os_error("poll"));
    }
}

UdpSocket::Received UdpSocket::receive_from(std::span<std::byte> buffer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ssize_t got;
    do {
        got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&addr), &len);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw_io_error("recvfrom");
    return Received{static_cast<std::size_t>(got), from_sockaddr(addr)};
}

}  // namespace vx::platform
