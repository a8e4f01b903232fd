// One upload's UDP socket towards the device. Unconnected, because the
// device answers from a port of its own choosing and strangers must be told
// off; the ICMP errors the kernel queues ("port unreachable") still reach
// it, and only one about the device itself ends the upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device/tftp/packet.hpp"
#include "device/tftp/timer.hpp"
#include "platform/datagram_socket.hpp"

namespace vx::tftp {

class TransferSocket {
public:
    // Throws SocketError "cannot create UDP socket: <reason>".
    TransferSocket();

    // Which peer an ICMP error must concern to end the upload: the device's
    // host, at its request port or its transfer port (0: not chosen yet).
    void watch(const platform::SocketAddress& host, std::uint16_t request_port, std::uint16_t transfer_port);

    // Sends one datagram. A datagram the kernel drops for lack of buffers is
    // left to the re-send timer, like one lost on the way. Throws
    // ConnectionError when the device cannot be reached, SocketError
    // "cannot send to device: <reason>" for a failure of the socket.
    void send(const Bytes& datagram, const platform::SocketAddress& to);

    // Best effort, for error packets: nothing may come of a failure here.
    void send_quietly(const Bytes& datagram, const platform::SocketAddress& to) noexcept;

    struct Datagram {
        std::size_t size = 0;
        platform::SocketAddress sender;
    };
    // Waits until `deadline` for one datagram; nothing once it has passed.
    // Throws ConnectionError when the device cannot be reached, SocketError
    // "cannot receive from device: <reason>" for a failure of the socket.
    std::optional<Datagram> receive(std::span<std::uint8_t> into, Clock::time_point deadline);

private:
    // Reads the queued ICMP errors; true when one concerns the device.
    bool error_concerns_peer();

    platform::DatagramSocket socket_;
    platform::SocketAddress host_;
    std::uint16_t request_port_ = 0;
    std::uint16_t transfer_port_ = 0;
};

}  // namespace vx::tftp
