// A TFTP client for write transfers (RFC 1350) to a device's bootloader.
//
// What it promises:
//  - a write request in mode "octet" for the remote name, then the file in
//    blocks; upload() returns once the device has acknowledged the last
//    block, the first one shorter than the block size (an empty one when
//    the size is a multiple of it). Block numbers roll over from 65535 to 0,
//    so files of any number of blocks go through.
//  - without transfer options the write request carries no option and the
//    blocks have 512 bytes, each sent once its predecessor is acknowledged.
//  - with a block size asked for (blksize, RFC 2348, 8 to 65464) or a window
//    size (windowsize, RFC 7440, 1 to 64), the write request carries them.
//    An option acknowledgement sets what the transfer runs with: a granted
//    value at most the one asked for; a plain acknowledgement of block 0 (a
//    device that ignores options) means 512 bytes, one block at a time. An
//    error packet in answer to a request with options makes it try once
//    more without them, at once and in the same upload() call. An option
//    acknowledgement granting more than was asked, or an option that was
//    not asked for (other than "tsize", "timeout" or the standard values),
//    gets error 8 and fails with TftpProtocolError.
//  - with a window of N blocks, N blocks go out before an acknowledgement is
//    awaited; an acknowledgement of a block inside the window means the
//    device lost the one after it, and the window is sent again from there,
//    unless it may answer copies of blocks the device already had (then a
//    loss is left to the re-send timer, so copies never breed copies).
//  - the packet hook sees every data packet sent, re-sends included, and
//    every re-sent write request. A failure the hook raises ends the upload
//    at once and reaches the caller unchanged. A data packet carries its
//    place in the file (block_index, never wrapped) and the block size of
//    its transfer (block_size), so the packet count is size / block_size + 1.
//  - an interrupt request on the stop token is seen before each window of
//    blocks and at each re-send: the device gets an error packet (once it
//    has chosen its transfer port) and upload() fails with InterruptedError.
//  - only the device's transfer port is answered once the device has chosen
//    it; a packet from any other port gets error 5 and is otherwise ignored.
//  - a duplicate acknowledgement (or a repeated option acknowledgement)
//    never makes it send anything; only its re-send timer re-sends (no
//    "Sorcerer's Apprentice" doubling), and then the whole window in flight.
//  - the re-send timer follows the measured round trip (of blocks sent once)
//    between Timing::floor (10 ms) and Timing::ceiling (2 s) and doubles
//    after each expiry until new blocks are acknowledged; before the first
//    measurement it is Timing::initial (1 s).
//  - time-out bound: when the device sends nothing useful (no acknowledgement
//    of a packet in flight) for Timing::give_up (10 s), upload() fails with
//    TftpTimeoutError. A silent device therefore costs at most 10 s per
//    upload (plus scheduling delay), with the write request re-sent at 1, 3,
//    5, 7 and 9 s.
//  - failures: TftpProtocolError with the device's code for an error packet,
//    or without one for a packet that makes no sense in a write transfer
//    (the device then gets error 4 or 8); ConnectionError when the device's
//    host or port refuses or cannot be reached; AddressResolutionError when
//    the name does not resolve; codec failures as the codec raises them;
//    std::filesystem::filesystem_error when the local file cannot be read;
//    UsageError from the constructor for an option value out of its range.
//  - cost per block on the fast path, for every block size: one send system
//    call, one receive per window (per block without a window), no
//    allocation; the file is read in large chunks into one buffer and every
//    block is encoded into one packet buffer sized once per transfer. The
//    file buffer holds the window in flight plus 64 KiB, and never more
//    than the file (about 4.3 MB at most, with the largest block size and
//    window). The file is sent as long as it was when the upload began.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/cancel_token.hpp"
#include "device/tftp/options.hpp"
#include "device/tftp/packet.hpp"
#include "device/tftp/timer.hpp"

namespace vx::tftp {

// Called with each packet the client sends as described above.
using PacketHook = std::function<void(const Packet&)>;

// Counters of the last upload, for tests and benchmarks.
struct TransferStats {
    std::uint64_t bytes = 0;            // payload bytes acknowledged
    std::uint64_t blocks = 0;           // data blocks acknowledged
    std::uint64_t data_resends = 0;     // data packets sent again (by the timer, or after a gap in a window)
    std::uint64_t request_resends = 0;  // write requests re-sent by the timer
    std::uint64_t duplicate_acks = 0;   // acknowledgements ignored as old
    std::uint64_t foreign_packets = 0;  // packets from a port that is not the transfer's
    bool options_dropped = false;       // the device refused the options; the upload went without them
    TransferParameters granted;         // block size and window size the (last) transfer ran with
};

class Client {
public:
    // Throws UsageError when an option value is out of its range.
    explicit Client(std::string host, std::uint16_t port = DEFAULT_PORT, Timing t = {},
                    TransferOptions options = {});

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
    const TransferOptions& options() const { return options_; }

private:
    // Duration and speed of the upload that began at `started`.
    void record_metrics(Clock::time_point started);

    std::string host_;
    std::uint16_t port_;
    Timing timing_;
    TransferOptions options_;
    double duration_ = 0;
    double speed_kbps_ = 0;
    TransferStats stats_;
};

}  // namespace vx::tftp
