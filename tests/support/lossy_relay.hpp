// A UDP relay between a TFTP client and a TFTP server on loopback that drops
// and duplicates a deterministic share of datagrams in each direction.
//
// The client talks to the relay's listening port as if it were the server's
// port 69. Each server transfer port gets its own relay port facing the
// client, so the client sees the same port structure as with the server
// itself (a second server child answering a re-sent request shows up as a
// second, foreign port). The relay also notes every data packet the client
// sends, so a test can tell re-sent blocks from new ones.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vx::test_support {

struct LossPattern {
    double drop = 0;       // share of datagrams dropped
    double duplicate = 0;  // share of datagrams sent twice
};

struct RelayCounts {
    std::uint64_t to_server = 0, to_client = 0;       // datagrams received per direction
    std::uint64_t dropped = 0, duplicated = 0;
    std::uint64_t client_data = 0;                    // data packets the client sent
    std::uint64_t client_data_repeats = 0;            // of them, the block in flight once more
    std::uint64_t client_data_out_of_order = 0;       // neither the block in flight nor the next
};

class LossyRelay {
public:
    LossyRelay(std::uint16_t server_port, LossPattern to_server, LossPattern to_client, std::uint64_t seed = 1)
        : server_port_(server_port), up_(to_server), down_(to_client), rng_(seed) {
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

private:
    using Endpoint = std::pair<std::uint32_t, std::uint16_t>;  // address, port (host order)

    struct Session {
        sockaddr_in client{};
        int to_server = -1;                         // talks to port 69 and the transfer ports
        std::map<std::uint16_t, int> to_client;     // server transfer port -> relay port facing the client
        std::map<std::uint16_t, std::uint16_t> last_block;  // per transfer port: the block in flight
    };

    static int bound_socket(std::uint16_t* port_out) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
        while (copies-- > 0) ::sendto(via, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The client sends one block at a time, in order: a data packet either
    // repeats the block in flight or carries the next one (numbers rolling
    // over from 65535 to 0).
    void note_client_data(Session& s, std::uint16_t tid, const std::uint8_t* data, std::size_t len) {
        if (len < 4 || data[0] != 0 || data[1] != 3) return;
        const std::uint16_t block = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
        ++counts_.client_data;
        auto [it, fresh] = s.last_block.try_emplace(tid, block);
        if (fresh) {
            if (block != 1) ++counts_.client_data_out_of_order;
            return;
        }
        if (block == it->second) {
            ++counts_.client_data_repeats;
        } else {
            if (block != static_cast<std::uint16_t>(it->second + 1)) ++counts_.client_data_out_of_order;
            it->second = block;
        }
    }

    void run() {
        std::vector<std::uint8_t> buf(70000);
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto& [c, s] : sessions_) {
                fds.push_back({s.to_server, POLLIN, 0});
                for (auto& [tid, fd] : s.to_client) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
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
    std::uint64_t rng_;
    int listen_ = -1;
    std::map<Endpoint, Session> sessions_;
    RelayCounts counts_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vx::test_support
