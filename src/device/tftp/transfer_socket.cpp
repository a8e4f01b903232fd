/*
 * Wraps an unconnected datagram socket for one upload. Send and receive retry transient errors,
 * and they check every connection error from the kernel against the queued ICMP reports before it
 * ends the upload. watch must be called first with the device's address and ports, because
 * error_concerns_peer compares each report with them; while the transfer port is 0, only the
 * request port counts.
 */
#include "device/tftp/transfer_socket.hpp"

#include <cerrno>

#include "common/errors.hpp"
#include "platform/os_error.hpp"

namespace vx::tftp {

using platform::errno_text;
using platform::is_connection_errno;
using platform::os_error_text;

namespace {

// Both send and receive end the upload through this, so callers always see ConnectionError
// carrying the system's text for the error number.
[[noreturn]] void fail_connection(int error) { throw ConnectionError(errno_text(error)); }

}  // namespace

TransferSocket::TransferSocket() : socket_("cannot create UDP socket") {}

void TransferSocket::watch(const platform::SocketAddress& host, std::uint16_t request_port,
                           std::uint16_t transfer_port) {
    host_ = host;
    request_port_ = request_port;
    transfer_port_ = transfer_port;
}

void TransferSocket::send(const Bytes& datagram, const platform::SocketAddress& to) {
    for (;;) {
        const int error = socket_.send_to(datagram, to);
        if (error == 0) return;
        if (error == EINTR) continue;
        if (error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK) return;
        if (is_connection_errno(error)) {
            // An earlier ICMP error shows up here too; only one about the
            // device itself ends the upload.
            if (error_concerns_peer() || error == ENETUNREACH || error == EHOSTUNREACH) fail_connection(error);
            // The report was about some other peer, so the same datagram is tried again.
            continue;
        }
        throw SocketError(os_error_text("cannot send to device", error));
    }
}

void TransferSocket::send_quietly(const Bytes& datagram, const platform::SocketAddress& to) noexcept {
    socket_.send_to(datagram, to);
}

std::optional<TransferSocket::Datagram> TransferSocket::receive(std::span<std::uint8_t> into,
                                                                Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so retries after EINTR or a foreign ICMP error still stop at
        // the original deadline instead of waiting the full span again.
        const auto remaining = std::chrono::duration_cast<Micros>(deadline - Clock::now());
        if (remaining.count() <= 0) return std::nullopt;
        const auto got = socket_.receive_from(into, remaining);
        if (got.error == 0) return Datagram{got.size, got.sender};
        if (got.error == EAGAIN || got.error == EWOULDBLOCK || got.error == EINTR) continue;
        if (is_connection_errno(got.error)) {
            if (error_concerns_peer()) fail_connection(got.error);
            continue;
        }
        throw SocketError(os_error_text("cannot receive from device", got.error));
    }
}

bool TransferSocket::error_concerns_peer() {
    bool concerns = false;
    // The callback only records a match; a report about the device's host at any other port, or
    // about another host, leaves the result false.
    socket_.drain_errors([&](const platform::SocketAddress& destination) {
        if (!destination.same_host(host_)) return;
        if (destination.port == request_port_ || (transfer_port_ != 0 && destination.port == transfer_port_))
            concerns = true;
    });
    return concerns;
}

}  // namespace vx::tftp
