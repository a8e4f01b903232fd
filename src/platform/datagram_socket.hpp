// An unconnected IPv4 UDP socket for a caller that decides for itself what
// each failure means (the TFTP client): its calls report errno values rather
// than throw, a receive waits at most a given time, and the ICMP errors the
// kernel queues about earlier datagrams can be read back with the address
// they concern (IP_RECVERR), which an unconnected socket otherwise never
// learns of.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/socket_address.hpp"
#include "platform/unique_fd.hpp"

namespace vx::platform {

class DatagramSocket {
public:
    // Opens the socket and asks for ICMP errors to be queued. Throws
    // SocketError "<what_fails>: <reason>".
    explicit DatagramSocket(std::string_view what_fails);

    // Sends one datagram: 0 once it is handed to the kernel, else the errno
    // of the failure (EINTR included: whether to try again is the caller's
    // choice).
    int send_to(std::span<const std::uint8_t> datagram, const SocketAddress& to) noexcept;

    struct Received {
        std::size_t size = 0;
        SocketAddress sender;
        int error = 0;  // 0, or the errno; EAGAIN when the wait ran out
    };
    // Waits at most `wait` for one datagram and reads it into `buffer` (a
    // longer one is cut to its size).
    Received receive_from(std::span<std::uint8_t> buffer, std::chrono::microseconds wait) noexcept;

    // Reads every queued ICMP error and hands `concerned` the address of the
    // datagram each one reports on (an error without one is dropped).
    void drain_errors(const std::function<void(const SocketAddress& destination)>& concerned);

private:
    void set_receive_wait(std::chrono::microseconds wanted) noexcept;

    UniqueFd fd_;
    std::chrono::microseconds receive_wait_{0};  // the socket's receive time-out now
};

}  // namespace vx::platform
