// A move-only IPv4 UDP socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "platform/socket_address.hpp"
#include "platform/unique_fd.hpp"

namespace vx::platform {

class UdpSocket {
public:
    // Opens an unbound IPv4 UDP socket. Throws SocketError.
    UdpSocket();

    // Binds to a local address and port (port 0: any free port). No address
    // reuse is asked for. Throws SocketError.
    void bind(const Endpoint& local);
    // The address and port the socket is bound to.
    Endpoint local_endpoint() const;

    void set_broadcast(bool enabled);
    // Asks for a receive buffer of at least `bytes`; as root the system's
    // ceiling is passed over. Best effort: never fails.
    void set_receive_buffer(int bytes);

    // Sends one datagram. Throws SocketError, or ConnectionError when the
    // kernel reports the peer unreachable (ICMP) on a connected socket.
    void send_to(std::span<const std::byte> data, const Endpoint& destination);

    // Fixes the peer: send() and recv() then talk to it alone.
    void connect(const Endpoint& peer);
    void send(std::span<const std::byte> data);

    // Waits until a datagram can be read or the time has passed.
    bool wait_readable(std::chrono::milliseconds timeout) const;

    struct Received {
        std::size_t size = 0;
        Endpoint sender;
        bool truncated = false;  // the datagram was longer than the buffer
    };
    // Reads one datagram into `buffer` (a longer one is cut to its size).
    // Throws SocketError, or ConnectionError for an ICMP error on a connected
    // socket.
    Received receive_from(std::span<std::byte> buffer);

    int native_handle() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace vx::platform
