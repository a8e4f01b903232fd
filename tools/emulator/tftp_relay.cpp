/*
 * Relays TFTP between clients on port 69 and a bootloader on a loopback port, on the one thread
 * that calls run_tftp_relay. Each client address and port gets a Session with its own loopback
 * socket toward the bootloader. Each bootloader transfer port that answers gets its own socket on
 * the controller's address facing the client. Client write requests and data blocks are checked
 * against the tftp-hold file before passing. Every datagram then goes through send(), which
 * applies the drop pattern and the fixed delay queue that run() drains after each poll.
 */
#include "tftp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vx::emulator {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// TFTP opcodes, read big-endian from the first two bytes of a datagram.
constexpr int OP_WRQ = 2;
constexpr int OP_DATA = 3;
constexpr int OP_ERROR = 5;
// Upper bound on a poll wait, so the stop flag is seen at least this often even with no traffic.
constexpr int IDLE_POLL_MS = 50;

sockaddr_in endpoint(in_addr_t address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    at.sin_port = htons(port);
    return at;
}

// Port 0 lets the kernel pick a free port; on failure it returns -1, which send() treats as a
// socket to skip.
int bound_socket(in_addr_t address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = endpoint(address, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return fd;
    std::perror("vx_emulator: tftp relay: bind");
    if (fd >= 0) ::close(fd);
    return -1;
}

// Gives -1 for a datagram too short to hold an opcode, which matches none of the constants.
int opcode_of(const std::uint8_t* data, std::size_t len) { return len >= 2 ? (data[0] << 8) | data[1] : -1; }

class Relay {
public:
    Relay(const TftpRelaySettings& settings, int port_fd, const std::atomic<std::uint16_t>& server_port,
          const DroppedDatagram& dropped)
        : settings_(settings), port_fd_(port_fd), server_port_(server_port), dropped_(dropped) {
        ::inet_pton(AF_INET, settings.address.c_str(), &address_);
    }
    ~Relay() { forget_sessions(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void run(const std::atomic<bool>& stop) {
        // Larger than any UDP payload, so no datagram is cut short.
        std::vector<std::uint8_t> buffer(70000);
        while (!stop) {
            // Rebuilt on every pass because handle() adds and forgets sessions and facing sockets.
            std::vector<pollfd> fds{{port_fd_, POLLIN, 0}};
            for (const auto& [client, s] : sessions_) {
                fds.push_back({s.to_server, POLLIN, 0});
                for (const auto& [tid, fd] : s.facing) fds.push_back({fd, POLLIN, 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
            // Runs whether poll timed out or saw data, so queued datagrams leave close to their
            // due time.
            send_due();
            if (ready <= 0) continue;
            for (const pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t from_size = sizeof from;
                const ssize_t got = ::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &from_size);
                if (got >= 0) handle(p.fd, from, buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }

private:
    long relayed_ = 0;  // datagrams handed to send(), for the loss pattern

    struct Session {
        sockaddr_in client{};
        int to_server = -1;                // on loopback, talks to the bootloader's ports
        std::map<std::uint16_t, int> facing;  // server transfer port -> relay port facing the client
    };
    struct Pending {
        Clock::time_point due;
        int via;
        sockaddr_in to;
        std::vector<std::uint8_t> bytes;
    };
    using ClientKey = std::pair<in_addr_t, std::uint16_t>;

    void handle(int fd, const sockaddr_in& from, const std::uint8_t* data, std::size_t len) {
        const std::uint16_t server_port = server_port_.load();
        // Sessions made for an earlier bootloader would still send to its dead port, so they and
        // their queued datagrams are dropped.
        if (server_port != sessions_port_) {  // the bootloader (re)started or stopped
            forget_sessions();
            sessions_port_ = server_port;
        }
        if (fd == port_fd_) {
            // Checked before the no-bootloader case, so a held datagram is not also reported as
            // dropped.
            if (keep_back(data, len)) return;
            if (server_port == 0) {
                char sender[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
                dropped_(opcode_of(data, len), std::string(sender) + ":" + std::to_string(ntohs(from.sin_port)));
                return;
            }
            // Each new client port gets a fresh loopback socket, so the bootloader sees a separate
            // peer per client.
            auto [it, fresh] = sessions_.try_emplace(ClientKey{from.sin_addr.s_addr, from.sin_port});
            if (fresh) {
                it->second.client = from;
                it->second.to_server = bound_socket(htonl(INADDR_LOOPBACK));
            }
            // The bootloader answers from a new transfer port to this loopback socket, which the
            // next branch picks up.
            send(it->second.to_server, endpoint(htonl(INADDR_LOOPBACK), server_port), data, len);
            return;
        }
        for (auto& [key, s] : sessions_) {
            if (fd == s.to_server) {  // from the bootloader: on to the client
                // The first datagram from a given transfer port creates the facing socket, so the
                // client sees a new port per transfer, as it would from the server.
                auto [it, fresh] = s.facing.try_emplace(ntohs(from.sin_port), -1);
                if (fresh) it->second = bound_socket(address_);
                send(it->second, s.client, data, len);
                return;
            }
            for (const auto& [tid, facing] : s.facing) {
                if (fd != facing) continue;
                if (opcode_of(data, len) == OP_ERROR && settings_.note)
                    settings_.note("TFTP error from client (code " + std::to_string(len >= 4 ? (data[2] << 8) | data[3] : -1) +
                                   ")");
                // Data blocks after the write request arrive here, so the hold applies to them as
                // well.
                if (!keep_back(data, len)) send(s.to_server, endpoint(htonl(INADDR_LOOPBACK), tid), data, len);
                return;
            }
        }
    }

    // A client's write request or data block at or past the block the test
    // holds at is kept back (and the test told so).
    bool keep_back(const std::uint8_t* data, std::size_t len) {
        const int opcode = opcode_of(data, len);
        if (opcode != OP_WRQ && !(opcode == OP_DATA && len >= 4)) return false;
        // A write request counts as block 0. With "5" in tftp-hold, blocks 1 to 4 pass and blocks
        // 5 and later are kept back, and tftp-held reads 5.
        const long block = opcode == OP_WRQ ? 0 : (data[2] << 8) | data[3];
        const std::optional<long> limit = hold_limit();
        if (limit && block >= *limit) {
            note_held(block);
            return true;
        }
        note_held(std::nullopt);
        return false;
    }

    // Re-read for every client packet, so a test can change or remove the file at any moment; a
    // missing or unreadable file means no hold.
    std::optional<long> hold_limit() const {
        std::ifstream in(settings_.folder / "tftp-hold");
        long block = 0;
        if (in >> block) return block;
        return std::nullopt;
    }

    // The file is written only when the held block changes or the file has gone, and removed only
    // after something was held.
    void note_held(std::optional<long> block) {
        const fs::path held = settings_.folder / "tftp-held";
        std::error_code ignored;
        if (!block) {
            if (held_) fs::remove(held, ignored);
        } else if (block != held_ || !fs::exists(held, ignored)) {
            // Written whole, then renamed: a reader never sees half of it.
            const fs::path part = settings_.folder / "tftp-held.part";
            std::ofstream(part) << *block << '\n';
            fs::rename(part, held, ignored);
        }
        held_ = block;
    }

    void send(int via, const sockaddr_in& to, const std::uint8_t* data, std::size_t len) {
        if (via < 0) return;
        // The counter spans both directions; with drop_every 20, datagrams 20, 40, 60, and so on
        // are lost.
        if (settings_.drop_every > 0 && ++relayed_ % settings_.drop_every == 0) {
            if (settings_.note) settings_.note("TFTP relay dropped datagram " + std::to_string(relayed_));
            return;
        }
        // Without a delay the datagram leaves at once and the queue stays empty.
        if (settings_.delay.count() == 0) {
            ::sendto(via, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            return;
        }
        // One fixed delay: the queue stays in order of due time.
        queue_.push_back({Clock::now() + settings_.delay, via, to, {data, data + len}});
    }

    void send_due() {
        const auto now = Clock::now();
        while (!queue_.empty() && queue_.front().due <= now) {
            const Pending& p = queue_.front();
            ::sendto(p.via, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
            queue_.pop_front();
        }
    }

    int poll_timeout_ms() const {
        if (queue_.empty()) return IDLE_POLL_MS;
        // Rounded up so poll never wakes before the due time. For example, 3.2 ms left gives 4,
        // and an overdue datagram gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue_.front().due - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, IDLE_POLL_MS));
    }

    // Called when the bootloader port changes and from the destructor, closing every loopback and
    // facing socket.
    void forget_sessions() {
        for (auto& [key, s] : sessions_) {
            if (s.to_server >= 0) ::close(s.to_server);
            for (auto& [tid, fd] : s.facing)
                if (fd >= 0) ::close(fd);
        }
        sessions_.clear();
        queue_.clear();  // these would go out through closed sockets
    }

    const TftpRelaySettings& settings_;
    int port_fd_;
    const std::atomic<std::uint16_t>& server_port_;
    const DroppedDatagram& dropped_;
    in_addr_t address_ = 0;
    std::uint16_t sessions_port_ = 0;
    std::map<ClientKey, Session> sessions_;
    std::deque<Pending> queue_;
    std::optional<long> held_;
};

}  // namespace

// The Relay lives only for this call, so the references it keeps need to outlive only run().
void run_tftp_relay(const TftpRelaySettings& settings, int port_fd, const std::atomic<std::uint16_t>& server_port,
                    const DroppedDatagram& dropped, const std::atomic<bool>& stop) {
    Relay(settings, port_fd, server_port, dropped).run(stop);
}

}  // namespace vx::emulator
