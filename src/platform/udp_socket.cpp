/*
 * Wraps an IPv4 UDP descriptor in calls that raise exceptions. Addresses pass in as Endpoint text
 * and are converted to sockaddr_in through SocketAddress; received addresses come back the same
 * way. Calls that reach a peer (sendto, connect, send, recvfrom) fail through throw_io_error,
 * which leaves the choice of error type to throw_socket_failure. The local setup calls and poll
 * throw SocketError directly. wait_readable and receive_from repeat their call after EINTR.
 */
#include "platform/udp_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/errors.hpp"
#include "platform/internal/sockaddr.hpp"
#include "platform/os_error.hpp"

namespace vx::platform {
namespace {

using internal::from_sockaddr;

sockaddr_in to_sockaddr(const Endpoint& endpoint) { return internal::to_sockaddr(to_socket_address(endpoint)); }

std::string describe(const char* call, const Endpoint& endpoint) {
    return std::string(call) + " " + endpoint.address + ":" + std::to_string(endpoint.port);
}

// A failure of a call that talks to a peer: the peer's failures are
// connection failures, the rest the socket's own.
[[noreturn]] void throw_io_error(const std::string& what) {
    // errno is read before anything else runs, so the message and the thrown error report the same
    // code.
    const int error = errno;
    throw_socket_failure(error, os_error_text(what, error));
}

}  // namespace

UdpSocket::UdpSocket() : fd_(internal::open_udp_socket("socket")) {}

void UdpSocket::bind(const Endpoint& local) {
    const sockaddr_in addr = to_sockaddr(local);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw SocketError(os_error_text(describe("bind", local), errno));
}

Endpoint UdpSocket::local_endpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw SocketError(os_error_text("getsockname", errno));
    return to_endpoint(from_sockaddr(addr));
}

void UdpSocket::set_broadcast(bool enabled) {
    const int value = enabled ? 1 : 0;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        throw SocketError(os_error_text("SO_BROADCAST", errno));
}

// When the forced size is refused, the plain SO_RCVBUF request is made instead, which Linux caps
// at rmem_max; its failure is ignored.
void UdpSocket::set_receive_buffer(int bytes) {
    // SO_RCVBUFFORCE passes over net.core.rmem_max but needs CAP_NET_ADMIN.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void UdpSocket::send_to(std::span<const std::byte> data, const Endpoint& destination) {
    const sockaddr_in addr = to_sockaddr(destination);
    if (::sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0)
        throw_io_error(describe("sendto", destination));
}

void UdpSocket::connect(const Endpoint& peer) {
    const sockaddr_in addr = to_sockaddr(peer);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw_io_error(describe("connect", peer));
}

void UdpSocket::send(std::span<const std::byte> data) {
    if (::send(fd_.get(), data.data(), data.size(), 0) < 0) throw_io_error("send");
}

bool UdpSocket::wait_readable(std::chrono::milliseconds timeout) const {
    pollfd pfd{fd_.get(), POLLIN, 0};
    for (;;) {
        // A negative timeout makes poll wait without limit. An interrupted poll restarts with the
        // full timeout, so the total wait can exceed it.
        const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) throw SocketError(os_error_text("poll", errno));
    }
}

UdpSocket::Received UdpSocket::receive_from(std::span<std::byte> buffer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ssize_t got;
    do {
        // MSG_TRUNC: the datagram's whole length, even when it did not fit.
        got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&addr),
                         &len);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw_io_error("recvfrom");
    const auto length = static_cast<std::size_t>(got);
    // With MSG_TRUNC, got is the datagram's full length. For example, a 1500-byte datagram read
    // into a 1024-byte buffer gives size 1024 and truncated true.
    return Received{std::min(length, buffer.size()), to_endpoint(from_sockaddr(addr)), length > buffer.size()};
}

}  // namespace vx::platform
