// A TFTP client for write transfers (RFC 1350) to a device's bootloader.
//
// What it promises:
//  - a write request in mode "octet" for the remote name, then the file in
//    512-byte blocks; upload() returns once the device has acknowledged the
//    last block (an empty one when the size is a multiple of 512). Block
//    numbers roll over from 65535 to 0, so files above 32 MiB go through.
//  - the packet hook sees every data packet sent, re-sends included, and
//    every re-sent write request. A failure the hook raises ends the upload
//    at once and reaches the caller unchanged.
//  - an interrupt request on the stop token is seen before each block and
//    at each re-send: the device gets an error packet (once it has chosen
//    its transfer port) and upload() fails with InterruptedError.
//  - only the device's transfer port is answered once the device has chosen
//    it; a packet from any other port gets error 5 and is otherwise ignored.
//  - a duplicate acknowledgement never makes it send anything; only its
//    re-send timer re-sends (no "Sorcerer's Apprentice" doubling).
//  - the re-send timer follows the measured round trip between
//    Timing::floor (10 ms) and Timing::ceiling (2 s) and doubles after each
//    expiry; before the first measurement it is Timing::initial (1 s).
//  - time-out bound: when the device sends nothing useful (no acknowledgement
//    of the packet in flight) for Timing::give_up (10 s), upload() fails with
//    TftpTimeoutError. A silent device therefore costs at most 10 s per
//    upload (plus scheduling delay), with the write request re-sent at 1, 3,
//    5, 7 and 9 s.
//  - failures: TftpProtocolError with the device's code for an error packet,
//    or without one for a packet that makes no sense in a write transfer
//    (the device then gets error 4 or 8); ConnectionError when the device's
//    host or port refuses or cannot be reached; AddressResolutionError when
//    the name does not resolve; codec failures as the codec raises them;
//    std::filesystem::filesystem_error when the local file cannot be read.
//  - cost per block on the fast path: one send and one receive system call,
//    no allocation; the file is read in large chunks into one buffer and
//    every block is encoded into one fixed 516-byte packet buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/cancel_token.hpp"
#include "device/tftp/packet.hpp"
#include "device/tftp/timer.hpp"

namespace vx::tftp {

// Called with each packet the client sends as described above.
using PacketHook = std::function<void(const Packet&)>;

// Counters of the last upload, for tests and benchmarks.
struct TransferStats {
    std::uint64_t bytes = 0;            // payload bytes acknowledged
    std::uint64_t blocks = 0;           // data blocks acknowledged
    std::uint64_t data_resends = 0;     // data packets re-sent by the timer
    std::uint64_t request_resends = 0;  // write requests re-sent by the timer
    std::uint64_t duplicate_acks = 0;   // acknowledgements ignored as old
    std::uint64_t foreign_packets = 0;  // packets from a port that is not the transfer's
};

class Client {
public:
    explicit Client(std::string host, std::uint16_t port = DEFAULT_PORT, Timing t = {});

    void upload(std::string_view remote_name, const std::filesystem::path& local_path,
                const PacketHook& hook = {}, const CancelToken* stop = nullptr);

    // The nominal socket time-out in seconds (the first re-send interval);
    // callers pause this long before trying again after a connection failure.
    double socket_timeout() const;

    // Metrics of the last successful upload: seconds from the write request
    // to the last acknowledgement, and payload kilobits (1000 bits) per second.
    double duration() const { return duration_; }
    double speed() const { return speed_kbps_; }

    const TransferStats& stats() const { return stats_; }
    const Timing& timer_limits() const { return timing_; }

private:
    // Duration and speed of the upload that began at `started`.
    void record_metrics(Clock::time_point started);

    std::string host_;
    std::uint16_t port_;
    Timing timing_;
    double duration_ = 0;
    double speed_kbps_ = 0;
    TransferStats stats_;
};

}  // namespace vx::tftp
