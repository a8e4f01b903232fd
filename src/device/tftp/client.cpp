#include "device/tftp/client.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/errors.hpp"
#include "device/tftp/block_reader.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/error_texts.hpp"
#include "device/tftp/log.hpp"
#include "device/tftp/transfer_socket.hpp"
#include "platform/host_address.hpp"

namespace vx::tftp {
namespace {

// Room for any answer a device may send (error texts can be long).
constexpr std::size_t kReceiveBuffer = 2048;

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::string error_packet_text(const Packet& p) {
    if (p.errmsg && !p.errmsg->empty())
        return printable(std::string_view(reinterpret_cast<const char*>(p.errmsg->data()), p.errmsg->size()));
    return std::string(error_text(p.errorcode).value_or("error packet without a message"));
}

// The device answered a write request that carried options with an error
// packet: the upload tries once more without them.
struct OptionsRefusedError : TftpProtocolError {
    using TftpProtocolError::TftpProtocolError;
};

// One write transfer, from the write request to the acknowledgement of the
// last block. Each step below is one thing the protocol does; run() is the
// loop that ties them together.
//
// Blocks are counted from 1 and never wrap (acked_, sent_high_); only their
// 16-bit numbers on the wire do. The window in flight is the blocks after
// acked_ up to sent_high_, at most window_size of them.
class Upload {
public:
    Upload(const std::string& host, std::uint16_t port, const Timing& timing, const TransferOptions& asked,
           std::string_view remote_name, const std::filesystem::path& local_path, const PacketHook& hook,
           const CancelToken* stop, TransferStats& stats)
        : asked_(asked),
          request_(write_request(remote_name, asked)),
          reader_(local_path),
          server_(platform::resolve_socket_address(host, port)),
          peer_(server_),
          request_port_(port),
          timing_(timing),
          timer_(timing),
          hook_(hook),
          stop_(stop),
          stats_(stats) {
        socket_.watch(server_, request_port_, 0);
        data_.opcode = OP_DATA;
    }

    // Returns once the device has acknowledged the last block.
    void run() {
        started_ = Clock::now();
        request_sent_at_ = started_;
        last_progress_ = started_;
        try {
            socket_.send(request_.buffer, peer_);
            while (!finished_) wait_for_acknowledgement();
        } catch (const TftpProtocolError&) {
            throw;  // the device ended it, or has already been told why
        } catch (const TftpTimeoutError&) {
            throw;
        } catch (const ConnectionError&) {
            throw;
        } catch (...) {
            // A local failure (the hook, the file, the codec): tell the device,
            // so it stops waiting for blocks that will not come.
            if (have_transfer_port_) send_error(peer_, ERR_NOT_DEFINED);
            throw;
        }
    }

    Clock::time_point started() const { return started_; }

private:
    static Packet write_request(std::string_view remote_name, const TransferOptions& asked) {
        Packet request;
        request.opcode = OP_WRQ;
        request.filename = std::string(remote_name);
        request.mode = std::string(MODE_OCTET);
        request.options = request_options(asked);
        encode_request(request);
        return request;
    }

    // Waits for the answer to the packets in flight and acts on what comes:
    // a re-send when the timer expires, the next window once blocks are
    // acknowledged; anything else is ignored or ends the transfer.
    void wait_for_acknowledgement() {
        // The oldest packet in flight decides when to send again.
        const auto resend_at = (in_data_ ? sending(acked_ + 1).at : request_sent_at_) + timer_.current();
        const auto give_up_at = last_progress_ + timing_.give_up;
        const auto got = socket_.receive(rx_, std::min(resend_at, give_up_at));
        if (!got) return resend_after_silence(give_up_at);

        const std::uint16_t opcode = got->size >= 2 ? read_u16(rx_.data()) : 0;
        if (!from_transfer_port(got->sender, opcode)) return;
        const std::uint64_t acknowledged = acknowledged_by(got->size, opcode);
        if (acknowledged == 0) return;
        note_progress(acknowledged);
        if (!finished_) send_window();
    }

    // The re-send timer or the give-up deadline expired.
    void resend_after_silence(Clock::time_point give_up_at) {
        if (Clock::now() >= give_up_at) {
            throw TftpTimeoutError(in_data_ ? "Timed out waiting for the acknowledgement of block " +
                                                  std::to_string(static_cast<std::uint16_t>(acked_ + 1))
                                            : "Timed out waiting for the answer to the write request");
        }
        check_interrupt();
        timer_.back_off();
        if (in_data_) {
            for (std::uint64_t index = acked_ + 1; index <= sent_high_; ++index) {
                ++stats_.data_resends;
                send_block(index);
            }
            copies_through_ = sent_high_;
        } else {
            ++stats_.request_resends;
            if (hook_) hook_(request_);
            socket_.send(request_.buffer, peer_);
            request_resent_ = true;
            request_sent_at_ = Clock::now();
        }
    }

    // The device's first answer chooses the port of the transfer; after
    // that, a packet from any other port of the device gets error 5.
    bool from_transfer_port(const platform::SocketAddress& from, std::uint16_t opcode) {
        if (!from.same_host(server_)) return false;  // not the device at all
        if (!have_transfer_port_) {
            have_transfer_port_ = true;
            peer_.port = from.port;
            socket_.watch(server_, request_port_, from.port);
            return true;
        }
        if (from.port == peer_.port) return true;
        ++stats_.foreign_packets;
        if (opcode != OP_ERROR) send_error(from, ERR_UNKNOWN_TRANSFER_ID);
        return false;
    }

    // How many packets in flight the packet acknowledges: blocks of the
    // window, or 1 for the answer to the write request. An old
    // acknowledgement is counted and ignored (0); an error packet or a
    // packet out of place ends the transfer.
    std::uint64_t acknowledged_by(std::size_t size, std::uint16_t opcode) {
        if (opcode == OP_ACK && size >= 4) {
            const std::uint16_t number = read_u16(rx_.data() + 2);
            if (!in_data_) {
                if (number == 0) return 1;  // a device that ignores options answers like this
            } else {
                // Distance from the last acknowledged block, modulo 2^16: a
                // block of the window in flight, or an old acknowledgement.
                const auto ahead = static_cast<std::uint16_t>(number - static_cast<std::uint16_t>(acked_));
                if (ahead >= 1 && ahead <= sent_high_ - acked_) return ahead;
            }
            ++stats_.duplicate_acks;  // an old one: the timer alone decides about re-sending
            return 0;
        }
        if (opcode == OP_OACK) {
            if (!in_data_) {
                accept_options(size);
                return 1;
            }
            ++stats_.duplicate_acks;  // the device repeats its answer to the request
            return 0;
        }
        if (opcode == OP_ERROR) {
            Packet err;
            err.buffer.assign(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(size));
            decode_error(err);
            if (!in_data_ && !asked_.empty()) throw OptionsRefusedError(error_packet_text(err), err.errorcode);
            throw TftpProtocolError(error_packet_text(err), err.errorcode);
        }
        send_error(peer_, ERR_ILLEGAL_OPERATION);
        throw TftpProtocolError("Unexpected packet from device (opcode " + std::to_string(opcode) + ")");
    }

    // An option acknowledgement that cannot be used ends the transfer, and
    // the device is told why.
    void accept_options(std::size_t size) {
        try {
            granted_ = negotiate(decode_options(std::span<const std::uint8_t>(rx_.data() + 2, size - 2)), asked_);
        } catch (const Error&) {
            send_error(peer_, ERR_OPTION_NEGOTIATION);
            throw;
        }
    }

    // Feeds the round trip to the timer and counts the blocks acknowledged;
    // the answer to the write request starts the data phase. Only a packet
    // sent once has a round trip: the answer could belong to either copy.
    void note_progress(std::uint64_t acknowledged) {
        const auto now = Clock::now();
        last_progress_ = now;
        if (!in_data_) {
            measure(request_resent_, request_sent_at_, now);
            return start_data();
        }
        const bool copies_in_flight = copies_through_ > acked_;
        acked_ += acknowledged;
        may_answer_copies_ = copies_in_flight && acked_ >= copies_through_;
        measure(sending(acked_).again, sending(acked_).at, now);
        reader_.release_through(acked_);
        stats_.blocks += acknowledged;
        stats_.bytes += acknowledged * granted_.block_size;
        if (last_index_ && acked_ == *last_index_) {
            stats_.bytes -= granted_.block_size - last_size_;
            finished_ = true;
        }
    }

    void measure(bool sent_again, Clock::time_point sent_at, Clock::time_point now) {
        if (sent_again) return timer_.end_back_off();
        timer_.sample(std::chrono::duration_cast<Micros>(now - sent_at));
    }

    // Everything sized by the block size and the window is set up here,
    // once, so that sending blocks allocates nothing.
    void start_data() {
        in_data_ = true;
        stats_.granted = granted_;
        reader_.start(granted_.block_size, static_cast<std::size_t>(granted_.window_size));
        data_.buffer.reserve(DATA_HEADER_SIZE + granted_.block_size);
        data_.block_size = granted_.block_size;
        if (!asked_.empty()) log_granted();
    }

    // The blocks after the last acknowledged one, as many as the window
    // holds. An acknowledgement inside the window says the device lost the
    // block after it and dropped the rest, so the window is sent again from
    // there. But a device also acknowledges when a copy of a block it has
    // arrives: an acknowledgement that covers every copy in flight may
    // answer the copies rather than a loss, and going back on it would send
    // copies again and again; a block lost after the copies is left to the
    // timer.
    void send_window() {
        check_interrupt();
        const bool go_back = acked_ < sent_high_ && !may_answer_copies_;
        if (go_back) copies_through_ = sent_high_;
        const std::uint64_t end = acked_ + static_cast<std::uint64_t>(granted_.window_size);
        for (std::uint64_t index = go_back ? acked_ + 1 : sent_high_ + 1;
             index <= end && !(last_index_ && index > *last_index_); ++index) {
            if (index <= sent_high_) ++stats_.data_resends;
            send_block(index);
            sent_high_ = std::max(sent_high_, index);
        }
    }

    void send_block(std::uint64_t index) {
        const std::span<const std::uint8_t> block = reader_.block(index);
        if (block.size() < granted_.block_size) {
            last_index_ = index;
            last_size_ = block.size();
        }
        data_.block_index = index;
        data_.blocknumber = static_cast<std::uint16_t>(index);  // rolls over from 65535 to 0
        data_.data = block;
        encode_data(data_);
        if (hook_) hook_(data_);
        socket_.send(data_.buffer, peer_);
        sending(index) = {Clock::now(), index <= sent_high_};
    }

    void check_interrupt() const {
        if (stop_ != nullptr && stop_->interrupted()) throw InterruptedError();
    }

    void send_error(const platform::SocketAddress& to, std::uint16_t code) {
        Packet err;
        err.opcode = OP_ERROR;
        err.errorcode = code;
        encode_error(err);
        socket_.send_quietly(err.buffer, to);
    }

    void log_granted() const {
        const LogChannel& log = client_log();
        if (!log.enabled(LogLevel::debug)) return;
        log.write(LogLevel::debug, "transfer runs with blksize " + std::to_string(granted_.block_size) +
                                       ", windowsize " + std::to_string(granted_.window_size));
    }

    const TransferOptions asked_;
    Packet request_;
    BlockReader reader_;
    const platform::SocketAddress server_;
    TransferSocket socket_;
    platform::SocketAddress peer_;  // where our packets go: port 69, then the transfer port
    const std::uint16_t request_port_;
    const Timing& timing_;
    RetransmitTimer timer_;
    const PacketHook& hook_;
    const CancelToken* stop_;
    TransferStats& stats_;

    TransferParameters granted_;  // the standard values until the device grants others
    Packet data_;
    std::array<std::uint8_t, kReceiveBuffer> rx_{};
    bool have_transfer_port_ = false;
    bool in_data_ = false;   // false while the write request waits for its answer
    bool request_resent_ = false;
    bool finished_ = false;  // the last block is acknowledged
    std::uint64_t acked_ = 0;                  // blocks acknowledged
    std::uint64_t sent_high_ = 0;              // the furthest block sent
    std::uint64_t copies_through_ = 0;         // the furthest block sent again, by the timer or a go-back
    bool may_answer_copies_ = false;           // the last acknowledgement may answer a copy, not a loss

    // When each block of the window in flight was last sent, and whether it
    // had been sent before.
    struct Sending {
        Clock::time_point at;
        bool again = false;
    };
    std::array<Sending, MAX_WINDOW_SIZE> sending_{};
    Sending& sending(std::uint64_t index) { return sending_[index % MAX_WINDOW_SIZE]; }
    std::optional<std::uint64_t> last_index_;  // the file's last block, once read
    std::size_t last_size_ = 0;
    Clock::time_point started_;
    Clock::time_point request_sent_at_;
    Clock::time_point last_progress_;
};

}  // namespace

Client::Client(std::string host, std::uint16_t port, Timing t, TransferOptions options)
    : host_(std::move(host)), port_(port), timing_(t), options_(options) {
    check_transfer_options(options_);
}

double Client::socket_timeout() const { return std::chrono::duration<double>(timing_.initial).count(); }

void Client::upload(std::string_view remote_name, const std::filesystem::path& local_path, const PacketHook& hook,
                    const CancelToken* stop) {
    stats_ = {};
    Upload first(host_, port_, timing_, options_, remote_name, local_path, hook, stop, stats_);
    try {
        first.run();
    } catch (const OptionsRefusedError& refused) {
        // Some devices answer any option with an error instead of ignoring it.
        const LogChannel& log = client_log();
        if (log.enabled(LogLevel::info))
            log.write(LogLevel::info, std::string("device refused the options (") + refused.what() +
                                          "); trying again without them");
        if (stop != nullptr && stop->interrupted()) throw InterruptedError();
        stats_.options_dropped = true;
        Upload(host_, port_, timing_, TransferOptions{}, remote_name, local_path, hook, stop, stats_).run();
    }
    record_metrics(first.started());
}

void Client::record_metrics(Clock::time_point started) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    duration_ = seconds;
    speed_kbps_ = seconds > 0 ? static_cast<double>(stats_.bytes) * 8.0 / 1000.0 / seconds : 0.0;
    const LogChannel& log = client_log();
    if (log.enabled(LogLevel::debug)) {
        log.write(LogLevel::debug, "uploaded " + std::to_string(stats_.bytes) + " bytes in " +
                                       std::to_string(stats_.blocks) + " blocks, " +
                                       std::to_string(stats_.data_resends) + " re-sent");
    }
}

}  // namespace vx::tftp
