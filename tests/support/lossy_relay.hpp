// A UDP relay between a TFTP client and a TFTP server on loopback that drops
// and duplicates a deterministic share of datagrams in each direction, can
// hold every datagram for a fixed delay (a slow link), and can stand in for
// a device that answers any option with an error packet.
//
// The client talks to the relay's listening port as if it were the server's
// port 69. Each server transfer port gets its own relay port facing the
// client, so the client sees the same port structure as with the server
// itself (a second server child answering a re-sent request shows up as a
// second, foreign port). The relay also notes every data packet the client
// sends, so a test can tell re-sent blocks from new ones.
//
// A relay that refuses options answers a request carrying any with the
// error packet itself; the server only ever sees requests without options.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vx::test_support {

struct LossPattern {
    double drop = 0;       // share of datagrams dropped
    double duplicate = 0;  // share of datagrams sent twice
};

struct RelaySettings {
    LossPattern to_server, to_client;
    std::chrono::microseconds delay_each_way{0};       // added to every datagram, both ways
    std::optional<std::uint16_t> refuse_options_with;  // error code for a request that carries options
    std::uint64_t seed = 1;
};

struct RelayCounts {
    std::uint64_t to_server = 0, to_client = 0;       // datagrams received per direction
    std::uint64_t dropped = 0, duplicated = 0;
    std::uint64_t refused_requests = 0;               // requests with options answered with an error
    std::uint64_t client_data = 0;                    // data packets the client sent
    std::uint64_t client_data_repeats = 0;            // of them, a block it had sent before
    std::uint64_t client_data_out_of_order = 0;       // of them, one skipping past the next new block
};

class LossyRelay {
public:
    LossyRelay(std::uint16_t server_port, LossPattern to_server, LossPattern to_client, std::uint64_t seed = 1)
        : LossyRelay(server_port, RelaySettings{to_server, to_client, {}, {}, seed}) {}
    LossyRelay(std::uint16_t server_port, const RelaySettings& settings)
        : server_port_(server_port),
          up_(settings.to_server),
          down_(settings.to_client),
          delay_(settings.delay_each_way),
          refuse_with_(settings.refuse_options_with),
          rng_(settings.seed) {
        listen_ = bound_socket(nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        for (auto& [client, s] : sessions_) {
            ::close(s.to_server);
            for (auto& [tid, fd] : s.to_client) ::close(fd);
        }
    }
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    std::uint16_t port() const { return port_of(listen_); }
    RelayCounts counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }

    // The counts once the relay has handled everything sent to it so far:
    // nothing waits on its sockets and nothing is held back. A client may
    // return while copies it sent are still queued here.
    RelayCounts settled_counts() {
        std::unique_lock lock(mutex_);
        settle_ = true;
        settled_.wait(lock, [this] { return !settle_; });
        return counts_;
    }

private:
    using Endpoint = std::pair<std::uint32_t, std::uint16_t>;  // address, port (host order)
    using Clock = std::chrono::steady_clock;

    // A datagram held back for the delay.
    struct Held {
        Clock::time_point due;
        int via;
        sockaddr_in to;
        std::vector<std::uint8_t> bytes;
    };

    struct Session {
        sockaddr_in client{};
        int to_server = -1;                         // talks to port 69 and the transfer ports
        std::map<std::uint16_t, int> to_client;     // server transfer port -> relay port facing the client
        std::map<std::uint16_t, std::uint16_t> last_block;  // per transfer port: the furthest block sent
    };

    static int bound_socket(std::uint16_t* port_out) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for whole windows of large blocks: the relay itself must not
        // lose what it was not told to. Above the system's limit as root.
        const int room = 8 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("relay: cannot bind");
        if (port_out) *port_out = port_of(fd);
        return fd;
    }
    static std::uint16_t port_of(int fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    double uniform() {
        rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(rng_ >> 11) / static_cast<double>(1ULL << 53);
    }

    void forward(int via, const std::uint8_t* data, std::size_t len, const sockaddr_in& to, const LossPattern& p) {
        const double r = uniform();
        if (r < p.drop) {
            ++counts_.dropped;
            return;
        }
        int copies = r < p.drop + p.duplicate ? 2 : 1;
        if (copies == 2) ++counts_.duplicated;
        while (copies-- > 0) {
            if (delay_.count() == 0) {
                ::sendto(via, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            } else {
                held_.push_back({Clock::now() + delay_, via, to, std::vector<std::uint8_t>(data, data + len)});
            }
        }
    }

    // The datagrams whose delay is over; held_ is in order of due time, as
    // every datagram is held equally long.
    void send_due() {
        const auto now = Clock::now();
        while (!held_.empty() && held_.front().due <= now) {
            const Held& h = held_.front();
            ::sendto(h.via, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            held_.pop_front();
        }
    }

    timespec poll_wait() const {
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(50));
        if (!held_.empty()) wait = std::max(std::chrono::nanoseconds(0), std::min(wait, held_.front().due - Clock::now()));
        const auto ns = wait.count();
        return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }

    // A data packet either carries the next new block or repeats one sent
    // before (a re-send, or a window sent again from a gap); anything
    // further ahead skipped a block. Numbers roll over from 65535 to 0.
    void note_client_data(Session& s, std::uint16_t tid, const std::uint8_t* data, std::size_t len) {
        if (len < 4 || data[0] != 0 || data[1] != 3) return;
        const std::uint16_t block = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
        ++counts_.client_data;
        auto [it, fresh] = s.last_block.try_emplace(tid, block);
        if (fresh) {
            if (block != 1) ++counts_.client_data_out_of_order;
            return;
        }
        const auto ahead = static_cast<std::uint16_t>(block - it->second);
        if (ahead == 0 || ahead > 0x8000) {
            ++counts_.client_data_repeats;
        } else {
            if (ahead != 1) ++counts_.client_data_out_of_order;
            it->second = block;
        }
    }

    // A request whose file name and mode are followed by more fields.
    static bool carries_options(const std::uint8_t* data, std::size_t len) {
        int zeros = 0;
        for (std::size_t i = 2; i < len; ++i) {
            if (data[i] == 0 && ++zeros == 2) return i + 1 < len;
        }
        return false;
    }

    void refuse(const sockaddr_in& client) {
        static constexpr char TEXT[] = "Unsupported option(s) requested";
        std::vector<std::uint8_t> err{0, 5, static_cast<std::uint8_t>(*refuse_with_ >> 8),
                                      static_cast<std::uint8_t>(*refuse_with_ & 0xff)};
        err.insert(err.end(), TEXT, TEXT + sizeof TEXT);  // with its 0 byte
        ++counts_.refused_requests;
        forward(listen_, err.data(), err.size(), client, down_);
    }

    void run() {
        std::vector<std::uint8_t> buf(70000);
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto& [c, s] : sessions_) {
                fds.push_back({s.to_server, POLLIN, 0});
                for (auto& [tid, fd] : s.to_client) fds.push_back({fd, POLLIN, 0});
            }
            const bool settling = settle_;
            const timespec wait = settling ? timespec{0, 0} : poll_wait();
            const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
            {
                std::lock_guard lock(mutex_);
                send_due();
                if (settling && ready == 0 && held_.empty()) {
                    settle_ = false;
                    settled_.notify_all();
                }
            }
            if (ready <= 0) continue;
            for (const auto& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t got = ::recvfrom(p.fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0) continue;
                std::lock_guard lock(mutex_);
                handle(p.fd, from, buf.data(), static_cast<std::size_t>(got));
            }
        }
    }

    void handle(int fd, const sockaddr_in& from, const std::uint8_t* data, std::size_t len) {
        const Endpoint who{from.sin_addr.s_addr, ntohs(from.sin_port)};
        if (fd == listen_) {  // a request from a client
            if (refuse_with_ && carries_options(data, len)) return refuse(from);
            auto [it, fresh] = sessions_.try_emplace(who);
            if (fresh) {
                it->second.client = from;
                it->second.to_server = bound_socket(nullptr);
            }
            ++counts_.to_server;
            forward(it->second.to_server, data, len, loopback(server_port_), up_);
            return;
        }
        for (auto& [client, s] : sessions_) {
            if (fd == s.to_server) {  // from the server: to the client via the relay port of that transfer port
                const std::uint16_t tid = ntohs(from.sin_port);
                auto [it, fresh] = s.to_client.try_emplace(tid, -1);
                if (fresh) it->second = bound_socket(nullptr);
                ++counts_.to_client;
                forward(it->second, data, len, s.client, down_);
                return;
            }
            for (auto& [tid, facing] : s.to_client) {
                if (fd != facing) continue;
                ++counts_.to_server;
                note_client_data(s, tid, data, len);
                forward(s.to_server, data, len, loopback(tid), up_);
                return;
            }
        }
    }

    std::uint16_t server_port_;
    LossPattern up_, down_;
    std::chrono::microseconds delay_;
    std::optional<std::uint16_t> refuse_with_;
    std::uint64_t rng_;
    std::deque<Held> held_;
    int listen_ = -1;
    std::map<Endpoint, Session> sessions_;
    RelayCounts counts_;
    mutable std::mutex mutex_;
    std::atomic<bool> settle_{false};
    std::condition_variable settled_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vx::test_support
