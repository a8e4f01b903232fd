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

// An option acknowledgement answers our write request; we asked for no
// option, so only values we would use anyway are acceptable.
bool acceptable_oack(const OptionList& options) {
    for (const auto& [name, value] : options) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lower == "blksize") {
            if (std::get<std::string>(value) != std::to_string(BLOCK_SIZE)) return false;
        } else if (lower != "tsize" && lower != "timeout") {
            return false;
        }
    }
    return true;
}

std::string error_packet_text(const Packet& p) {
    if (p.errmsg && !p.errmsg->empty())
        return printable(std::string_view(reinterpret_cast<const char*>(p.errmsg->data()), p.errmsg->size()));
    return std::string(error_text(p.errorcode).value_or("error packet without a message"));
}

// One write transfer, from the write request to the acknowledgement of the
// last block. Each step below is one thing the protocol does; run() is the
// loop that ties them together.
class Upload {
public:
    Upload(const std::string& host, std::uint16_t port, const Timing& timing, std::string_view remote_name,
           const std::filesystem::path& local_path, const PacketHook& hook, const CancelToken* stop,
           TransferStats& stats)
        : request_(write_request(remote_name)),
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
        data_.buffer.reserve(MAX_DATA_PACKET);
    }

    // Returns once the device has acknowledged the last block.
    void run() {
        started_ = Clock::now();
        sent_at_ = started_;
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
    static Packet write_request(std::string_view remote_name) {
        Packet request;
        request.opcode = OP_WRQ;
        request.filename = std::string(remote_name);
        request.mode = std::string(MODE_OCTET);
        encode_request(request);
        return request;
    }

    // Waits for the answer to the packet in flight and acts on what comes:
    // a re-send when the timer expires, the next block once it is
    // acknowledged; anything else is ignored or ends the transfer.
    void wait_for_acknowledgement() {
        const auto resend_at = sent_at_ + timer_.current();
        const auto give_up_at = last_progress_ + timing_.give_up;
        const auto got = socket_.receive(rx_, std::min(resend_at, give_up_at));
        if (!got) return resend_after_silence(give_up_at);

        const std::uint16_t opcode = got->size >= 2 ? read_u16(rx_.data()) : 0;
        if (!from_transfer_port(got->sender, opcode)) return;
        if (!acknowledges_packet_in_flight(got->size, opcode)) return;
        note_progress();
        if (!finished_) send_next_block();
    }

    // The re-send timer or the give-up deadline expired.
    void resend_after_silence(Clock::time_point give_up_at) {
        if (Clock::now() >= give_up_at) {
            throw TftpTimeoutError(in_data_ ? "Timed out waiting for the acknowledgement of block " +
                                                  std::to_string(expected_ack_)
                                            : "Timed out waiting for the answer to the write request");
        }
        check_interrupt();
        timer_.back_off();
        resent_ = true;
        if (in_data_) {
            ++stats_.data_resends;
            if (hook_) hook_(data_);
            socket_.send(data_.buffer, peer_);
        } else {
            ++stats_.request_resends;
            if (hook_) hook_(request_);
            socket_.send(request_.buffer, peer_);
        }
        sent_at_ = Clock::now();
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

    // True for the acknowledgement of the packet in flight (an option
    // acknowledgement for the write request); an old acknowledgement is
    // counted and ignored; an error packet or a packet out of place ends
    // the transfer.
    bool acknowledges_packet_in_flight(std::size_t size, std::uint16_t opcode) {
        if (opcode == OP_ACK && size >= 4) {
            if (read_u16(rx_.data() + 2) == expected_ack_) return true;
            ++stats_.duplicate_acks;  // an old one: the timer alone decides about re-sending
            return false;
        }
        if (opcode == OP_OACK && !in_data_) {
            accept_options(size);
            return true;
        }
        if (opcode == OP_ERROR) {
            Packet err;
            err.buffer.assign(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(size));
            decode_error(err);
            throw TftpProtocolError(error_packet_text(err), err.errorcode);
        }
        send_error(peer_, ERR_ILLEGAL_OPERATION);
        throw TftpProtocolError("Unexpected packet from device (opcode " + std::to_string(opcode) + ")");
    }

    void accept_options(std::size_t size) {
        const OptionList options = decode_options(std::span<const std::uint8_t>(rx_.data() + 2, size - 2));
        if (!acceptable_oack(options)) {
            send_error(peer_, ERR_OPTION_NEGOTIATION);
            throw TftpProtocolError("Device acknowledged options that were not requested");
        }
    }

    // Feeds the round trip to the timer and counts the block acknowledged.
    void note_progress() {
        const auto now = Clock::now();
        if (!resent_) timer_.sample(std::chrono::duration_cast<Micros>(now - sent_at_));
        last_progress_ = now;
        if (!in_data_) return;
        ++stats_.blocks;
        stats_.bytes += in_flight_payload_;
        finished_ = last_sent_;
    }

    void send_next_block() {
        check_interrupt();
        // Block numbers roll over from 65535 to 0.
        const std::span<const std::uint8_t> block = reader_.next();
        in_data_ = true;
        ++expected_ack_;
        ++data_.block_index;
        data_.blocknumber = expected_ack_;
        data_.data = block;
        in_flight_payload_ = block.size();
        last_sent_ = block.size() < BLOCK_SIZE;
        encode_data(data_);
        if (hook_) hook_(data_);
        resent_ = false;
        socket_.send(data_.buffer, peer_);
        sent_at_ = Clock::now();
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

    Packet data_;
    std::array<std::uint8_t, kReceiveBuffer> rx_{};
    bool have_transfer_port_ = false;
    bool in_data_ = false;    // false while the write request waits for its answer
    bool last_sent_ = false;  // the block in flight is the file's last
    bool resent_ = false;     // the packet in flight was sent more than once
    bool finished_ = false;   // the last block is acknowledged
    std::uint16_t expected_ack_ = 0;
    std::size_t in_flight_payload_ = 0;
    Clock::time_point started_;
    Clock::time_point sent_at_;
    Clock::time_point last_progress_;
};

}  // namespace

Client::Client(std::string host, std::uint16_t port, Timing t) : host_(std::move(host)), port_(port), timing_(t) {}

double Client::socket_timeout() const { return std::chrono::duration<double>(timing_.initial).count(); }

void Client::upload(std::string_view remote_name, const std::filesystem::path& local_path, const PacketHook& hook,
                    const CancelToken* stop) {
    stats_ = {};
    Upload upload(host_, port_, timing_, remote_name, local_path, hook, stop, stats_);
    upload.run();
    record_metrics(upload.started());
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
