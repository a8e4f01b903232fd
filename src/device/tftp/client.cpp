#include "device/tftp/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/error_texts.hpp"
#include "device/tftp/log.hpp"

namespace vx::tftp {
namespace {

// Large sequential reads: one system call per 512 blocks.
constexpr std::size_t kReadChunk = 256 * 1024;
// Room for any answer a device may send (error texts can be long).
constexpr std::size_t kReceiveBuffer = 2048;

class fd_owner {
public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool is_connection_errno(int e) {
    switch (e) {
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

sockaddr_in resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        const std::string why = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
        throw AddressResolutionError("cannot resolve '" + host + "': " + why);
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(port);
    return addr;
}

bool same_host(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Reads the file front to back in large chunks and hands out 512-byte
// blocks; the last block is the first one shorter than 512 bytes.
class block_reader {
public:
    explicit block_reader(const std::filesystem::path& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), chunk_(new std::uint8_t[kReadChunk]) {
        if (fd_.get() < 0) fail(errno);
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    std::span<const std::uint8_t> next() {
        if (len_ - pos_ < BLOCK_SIZE && !eof_) refill();
        const std::size_t n = std::min(BLOCK_SIZE, len_ - pos_);
        std::span<const std::uint8_t> block(chunk_.get() + pos_, n);
        pos_ += n;
        return block;
    }

private:
    void refill() {
        std::memmove(chunk_.get(), chunk_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        while (len_ < kReadChunk && !eof_) {
            const ssize_t got = ::read(fd_.get(), chunk_.get() + len_, kReadChunk - len_);
            if (got < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            if (got == 0) eof_ = true;
            len_ += static_cast<std::size_t>(got);
        }
    }

    [[noreturn]] void fail(int e) const {
        throw std::filesystem::filesystem_error("cannot read firmware file", path_,
                                                std::error_code(e, std::generic_category()));
    }

    std::filesystem::path path_;
    fd_owner fd_;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

// One upload's UDP socket. Unconnected, because the device answers from a
// port of its own choosing and strangers must be told off; IP_RECVERR lets
// it still learn of ICMP errors ("port unreachable") and of whom they concern.
class transfer_socket {
public:
    transfer_socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_.get() < 0) throw SocketError("cannot create UDP socket: " + errno_text(errno));
        const int on = 1;
        ::setsockopt(fd_.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    // Which peer an ICMP error must concern to end the upload: the device's
    // host, at its request port or its transfer port.
    void watch(const sockaddr_in& host, std::uint16_t request_port, std::uint16_t transfer_port) {
        host_ = host;
        request_port_ = request_port;
        transfer_port_ = transfer_port;
    }

    // Sends one datagram. A datagram the kernel drops for lack of buffers is
    // left to the re-send timer, like one lost on the way.
    void send(const bytes& datagram, const sockaddr_in& to) {
        for (;;) {
            const ssize_t sent = ::sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (sent >= 0) return;
            const int e = errno;
            if (e == EINTR) continue;
            if (e == ENOBUFS || e == EAGAIN || e == EWOULDBLOCK) return;
            if (is_connection_errno(e)) {
                // An earlier ICMP error shows up here too; only one about the
                // device itself ends the upload.
                if (error_concerns_peer() || e == ENETUNREACH || e == EHOSTUNREACH) fail_connection(e);
                continue;
            }
            throw SocketError("cannot send to device: " + errno_text(e));
        }
    }

    // Best effort, for error packets: nothing may come of a failure here.
    void send_quietly(const bytes& datagram, const sockaddr_in& to) noexcept {
        ::sendto(fd_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Waits until `deadline` for one datagram. Returns its length, or -1 when
    // the deadline passed.
    ssize_t receive(std::uint8_t* into, std::size_t room, sockaddr_in& from, clock::time_point deadline) {
        for (;;) {
            const auto remaining = std::chrono::duration_cast<micros>(deadline - clock::now());
            if (remaining.count() <= 0) return -1;
            adjust_wait(remaining);
            socklen_t len = sizeof from;
            const ssize_t got = ::recvfrom(fd_.get(), into, room, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got >= 0) return got;
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) continue;
            if (is_connection_errno(e)) {
                if (error_concerns_peer()) fail_connection(e);
                continue;
            }
            throw SocketError("cannot receive from device: " + errno_text(e));
        }
    }

private:
    // The receive time-out is a socket option; it is changed only when the
    // wait needed differs from it by more than an eighth, so the fast path
    // (one wait per block, about the same each time) costs no extra call.
    void adjust_wait(micros wanted) {
        if (wanted.count() < 1) wanted = micros(1);
        // Waiting a little short is harmless (the caller's loop comes back
        // for the rest); waiting an eighth too long is the price of no call.
        const auto diff = wanted > wait_ ? wanted - wait_ : wait_ - wanted;
        if (wait_.count() > 0 && diff <= wait_ / 8) return;
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(wanted.count() / 1'000'000);
        tv.tv_usec = static_cast<suseconds_t>(wanted.count() % 1'000'000);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        wait_ = wanted;
    }

    // Reads the queued ICMP errors; true when one concerns the device.
    bool error_concerns_peer() {
        bool concerns = false;
        for (;;) {
            sockaddr_in offender{};
            std::array<char, 512> control{};
            std::uint8_t scratch[64];
            iovec iov{scratch, sizeof scratch};
            msghdr msg{};
            msg.msg_name = &offender;
            msg.msg_namelen = sizeof offender;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            if (::recvmsg(fd_.get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
            if (msg.msg_namelen >= sizeof offender && same_host(offender, host_)) {
                const std::uint16_t port = ntohs(offender.sin_port);
                if (port == request_port_ || (transfer_port_ != 0 && port == transfer_port_)) concerns = true;
            }
        }
        return concerns;
    }

    [[noreturn]] static void fail_connection(int e) { throw ConnectionError(errno_text(e)); }

    fd_owner fd_;
    micros wait_{0};
    sockaddr_in host_{};
    std::uint16_t request_port_ = 0;
    std::uint16_t transfer_port_ = 0;
};

void send_error(transfer_socket& sock, const sockaddr_in& to, std::uint16_t code) {
    packet err;
    err.opcode = OP_ERROR;
    err.errorcode = code;
    encode_error(err);
    sock.send_quietly(err.buffer, to);
}

// An option acknowledgement answers our write request; we asked for no
// option, so only values we would use anyway are acceptable.
bool acceptable_oack(const option_list& options) {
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

std::string error_packet_text(const packet& p) {
    if (p.errmsg && !p.errmsg->empty())
        return printable(std::string_view(reinterpret_cast<const char*>(p.errmsg->data()), p.errmsg->size()));
    return std::string(error_text(p.errorcode).value_or("error packet without a message"));
}

}  // namespace

client::client(std::string host, std::uint16_t port, timing t) : host_(std::move(host)), port_(port), timing_(t) {}

double client::socket_timeout() const { return std::chrono::duration<double>(timing_.initial).count(); }

void client::upload(std::string_view remote_name, const std::filesystem::path& local_path, const packet_hook& hook,
                    const CancelToken* stop) {
    const auto check_interrupt = [stop] {
        if (stop != nullptr && stop->interrupted()) throw InterruptedError();
    };
    stats_ = {};
    log_channel& log = client_log();

    packet request;
    request.opcode = OP_WRQ;
    request.filename = std::string(remote_name);
    request.mode = std::string(MODE_OCTET);
    encode_request(request);

    block_reader reader(local_path);
    const sockaddr_in server = resolve(host_, port_);
    transfer_socket sock;
    sock.watch(server, port_, 0);

    packet data;
    data.opcode = OP_DATA;
    data.buffer.reserve(MAX_DATA_PACKET);
    std::array<std::uint8_t, kReceiveBuffer> rx{};

    retransmit_timer timer(timing_);
    sockaddr_in peer = server;       // where our packets go: port 69, then the transfer port
    bool have_transfer_port = false;
    bool in_data = false;            // false while the write request waits for its answer
    bool last_sent = false;          // the block in flight is the file's last
    bool resent = false;             // the packet in flight was sent more than once
    std::uint16_t expected_ack = 0;
    std::size_t in_flight_payload = 0;

    const auto started = clock::now();
    auto sent_at = started;
    auto last_progress = started;

    try {
        sock.send(request.buffer, peer);
        for (;;) {
            const auto resend_at = sent_at + timer.current();
            const auto give_up_at = last_progress + timing_.give_up;
            sockaddr_in from{};
            const ssize_t got = sock.receive(rx.data(), rx.size(), from, std::min(resend_at, give_up_at));

            if (got < 0) {  // the re-send timer or the give-up deadline expired
                const auto now = clock::now();
                if (now >= give_up_at) {
                    throw TftpTimeoutError(in_data ? "Timed out waiting for the acknowledgement of block " +
                                                         std::to_string(expected_ack)
                                                   : "Timed out waiting for the answer to the write request");
                }
                check_interrupt();
                timer.back_off();
                resent = true;
                if (in_data) {
                    ++stats_.data_resends;
                    if (hook) hook(data);
                    sock.send(data.buffer, peer);
                } else {
                    ++stats_.request_resends;
                    if (hook) hook(request);
                    sock.send(request.buffer, peer);
                }
                sent_at = clock::now();
                continue;
            }

            if (!same_host(from, server)) continue;  // not the device at all
            const std::uint16_t from_port = ntohs(from.sin_port);
            const std::uint16_t opcode = got >= 2 ? read_u16(rx.data()) : 0;
            if (!have_transfer_port) {
                // The device's first answer chooses the port of the transfer.
                have_transfer_port = true;
                peer.sin_port = from.sin_port;
                sock.watch(server, port_, from_port);
            } else if (from.sin_port != peer.sin_port) {
                ++stats_.foreign_packets;
                if (opcode != OP_ERROR) send_error(sock, from, ERR_UNKNOWN_TRANSFER_ID);
                continue;
            }

            bool acknowledged = false;
            if (opcode == OP_ACK && got >= 4) {
                if (read_u16(rx.data() + 2) == expected_ack) {
                    acknowledged = true;
                } else {
                    ++stats_.duplicate_acks;  // an old one: the timer alone decides about re-sending
                }
            } else if (opcode == OP_OACK && !in_data) {
                const option_list options =
                    decode_options(std::span<const std::uint8_t>(rx.data() + 2, static_cast<std::size_t>(got - 2)));
                if (!acceptable_oack(options)) {
                    send_error(sock, peer, ERR_OPTION_NEGOTIATION);
                    throw TftpProtocolError("Device acknowledged options that were not requested");
                }
                acknowledged = true;
            } else if (opcode == OP_ERROR) {
                packet err;
                err.buffer.assign(rx.begin(), rx.begin() + got);
                decode_error(err);
                throw TftpProtocolError(error_packet_text(err), err.errorcode);
            } else {
                send_error(sock, peer, ERR_ILLEGAL_OPERATION);
                throw TftpProtocolError("Unexpected packet from device (opcode " + std::to_string(opcode) + ")");
            }
            if (!acknowledged) continue;

            const auto now = clock::now();
            if (!resent) timer.sample(std::chrono::duration_cast<micros>(now - sent_at));
            last_progress = now;
            if (in_data) {
                ++stats_.blocks;
                stats_.bytes += in_flight_payload;
                if (last_sent) break;
            }

            check_interrupt();
            // The next block: numbers roll over from 65535 to 0.
            const std::span<const std::uint8_t> block = reader.next();
            in_data = true;
            ++expected_ack;
            ++data.block_index;
            data.blocknumber = expected_ack;
            data.data = block;
            in_flight_payload = block.size();
            last_sent = block.size() < BLOCK_SIZE;
            encode_data(data);
            if (hook) hook(data);
            resent = false;
            sock.send(data.buffer, peer);
            sent_at = clock::now();
        }
    } catch (const TftpProtocolError&) {
        throw;  // the device ended it, or has already been told why
    } catch (const TftpTimeoutError&) {
        throw;
    } catch (const ConnectionError&) {
        throw;
    } catch (...) {
        // A local failure (the hook, the file, the codec): tell the device,
        // so it stops waiting for blocks that will not come.
        if (have_transfer_port) send_error(sock, peer, ERR_NOT_DEFINED);
        throw;
    }

    const double seconds = std::chrono::duration<double>(clock::now() - started).count();
    duration_ = seconds;
    speed_kbps_ = seconds > 0 ? static_cast<double>(stats_.bytes) * 8.0 / 1000.0 / seconds : 0.0;
    if (log.enabled(log_level::debug)) {
        log.write(log_level::debug, "uploaded " + std::to_string(stats_.bytes) + " bytes in " +
                                        std::to_string(stats_.blocks) + " blocks, " +
                                        std::to_string(stats_.data_resends) + " re-sent");
    }
}

}  // namespace vx::tftp
