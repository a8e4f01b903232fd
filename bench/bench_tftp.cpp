// Upload speed of the TFTP client against curl, atftp and tftp-hpa's tftp,
// all writing to the same tftpd-hpa on loopback in the same run; per-block
// cost against a raw UDP ping-pong; uploads through a relay that loses 5 %
// of the datagrams each way; and, at a 10 ms round trip, 512-byte blocks
// against larger blocks and windows (windows against atftpd, the one server
// in Debian that takes them on uploads, as tools/fetch-peers.sh unpacks it
// or VX_ATFTPD names it).
//
// Usage: bench_tftp [repeats]   (interleaved runs per client and size, default 3)
//        bench_tftp slow-link [repeats]   (the 10 ms round trip part alone)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/lossy_relay.hpp"
#include "../tests/support/tftpd_server.hpp"
#include "device/tftp/client.hpp"
#include "device/tftp/log.hpp"
#include "device/tftp/options.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using vx::test_support::LossyRelay;
using vx::test_support::TftpdServer;
using vx::test_support::TftpServerProcess;

namespace {

// Peers that run longer than this through the lossy relay are stopped and
// reported as "more than" the cap.
constexpr auto PEER_CAP = 60s;

struct Peer {
    std::string name;
    std::string program;
    std::vector<std::string> (*argv)(const std::string& file, const std::string& remote, std::uint16_t port);
};

const std::vector<Peer> PEERS = {
    {"curl", "/usr/bin/curl",
     [](const std::string& f, const std::string& r, std::uint16_t port) {
         return std::vector<std::string>{"curl", "-s", "-T", f, "tftp://127.0.0.1:" + std::to_string(port) + "/" + r};
     }},
    {"atftp", "/usr/bin/atftp",
     [](const std::string& f, const std::string& r, std::uint16_t port) {
         return std::vector<std::string>{"atftp", "-p", "-l", f, "-r", r, "127.0.0.1", std::to_string(port)};
     }},
    {"tftp-hpa", "/usr/bin/tftp",
     [](const std::string& f, const std::string& r, std::uint16_t port) {
         return std::vector<std::string>{"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "put", f, r};
     }},
};

// Wall time of one peer run, or nothing when it failed or hit the cap.
std::optional<double> run_peer(const std::vector<std::string>& args, const std::string& program,
                               std::chrono::seconds cap) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        ::dup2(fileno(null), 1);
        ::dup2(fileno(null), 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Sleep until the child ends or the cap passes: a parent that polled
    // would take CPU from the very exchange being timed.
    int status = 0;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(cap).count());
    if (pidfd < 0 || ::poll(&ended, 1, ms) <= 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (pidfd >= 0) ::close(pidfd);
        return std::nullopt;
    }
    ::close(pidfd);
    ::waitpid(pid, &status, 0);
    const double took = Seconds(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return took;
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (!fs::exists(b) || fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    }
    return true;
}

// The server's copy once it is complete: atftpd writes the last blocks of a
// window when it closes the file, just after its last acknowledgement. The
// limit only keeps a broken upload from hanging the run.
bool arrived_intact(const fs::path& sent, const fs::path& copy) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!same_file(sent, copy)) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Mean round trip of a 516-byte datagram answered by a 4-byte one, with the
// echo in another process, as tftpd is.
double udp_ping_pong(int rounds) {
    const int srv = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::uint8_t buf[600];
        for (int i = 0; i < rounds; ++i) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            if (::recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) < 0) break;
            ::sendto(srv, buf, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
        ::_exit(0);
    }
    ::close(srv);
    const int cli = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint8_t out[516] = {0, 3}, in[16];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        ::sendto(cli, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::recv(cli, in, sizeof in, 0);
    }
    const double took = Seconds(std::chrono::steady_clock::now() - start).count();
    ::close(cli);
    ::waitpid(pid, nullptr, 0);
    return took / rounds;
}

fs::path make_file(const fs::path& dir, std::size_t size) {
    const fs::path p = dir / ("src" + std::to_string(size) + ".bin");
    std::mt19937_64 rng(size);
    std::vector<std::uint64_t> words(size / 8 + 1);
    for (auto& w : words) w = rng();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                             static_cast<std::streamsize>(size));
    return p;
}

std::string fmt(std::optional<double> s, std::chrono::seconds cap = PEER_CAP) {
    char b[64];
    if (!s) std::snprintf(b, sizeof b, "> %lld s", static_cast<long long>(cap.count()));
    else std::snprintf(b, sizeof b, "%.3f s", *s);
    return b;
}

}  // namespace

// bench_tftp --upload PORT FILE REMOTE [BLKSIZE [WINDOWSIZE]]: one upload by
// our client; 0 asks for nothing.
int upload_once(int argc, char** argv) {
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::critical);
    vx::tftp::TransferOptions asked;
    if (argc > 5 && std::atoi(argv[5]) > 0) asked.block_size = static_cast<std::size_t>(std::atoi(argv[5]));
    if (argc > 6 && std::atoi(argv[6]) > 0) asked.window_size = std::atoi(argv[6]);
    try {
        vx::tftp::Client c("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[2])), {}, asked);
        c.upload(argv[4], argv[3]);
        if (c.stats().granted.block_size != asked.block_size.value_or(vx::tftp::BLOCK_SIZE) ||
            c.stats().granted.window_size != asked.window_size.value_or(vx::tftp::STANDARD_WINDOW_SIZE)) {
            std::fprintf(stderr, "the server granted blksize %zu windowsize %d\n", c.stats().granted.block_size,
                         c.stats().granted.window_size);
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

struct SlowCase {
    const char* name;
    std::size_t block_size;  // 0: no option
    int window_size;         // 0: no option
};

// 1 MiB at a 10 ms round trip (the relay holds each datagram 5 ms each way),
// without loss and with 5 % lost each way: 512-byte blocks against larger
// blocks (tftpd-hpa) and windows (atftpd), every upload checked byte for
// byte. The baseline of each part is 512-byte blocks to tftpd-hpa. Runs are
// interleaved and the best of each counts (the median beside it), as above;
// each round has a relay seed of its own.
//
// atftpd is left out in lock-step under loss, and a failed upload of its is
// reported but not held against the client: once an acknowledgement of its
// is lost it answers one copy of the block and then stays silent for as
// long as copies keep coming, and it ends a transfer without waiting for a
// lost last acknowledgement to be asked for again.
// Returns false when an upload to tftpd-hpa failed or any did not arrive intact.
bool slow_link(const fs::path& work, const std::string& self, int repeats) {
    TftpdServer hpa("/dev/shm");
    std::unique_ptr<vx::test_support::AtftpdServer> atftpd;
    if (const auto program = vx::test_support::atftpd_program())
        atftpd = std::make_unique<vx::test_support::AtftpdServer>(*program, "/dev/shm");
    const fs::path file = make_file(work, std::size_t{1} << 20);
    bool ok = true;
    std::printf("1 MiB at a 10 ms round trip (relay: 5 ms each way), %d interleaved run(s) each; best (median); "
                "load %s\n",
                repeats, load_average().c_str());
    if (!atftpd) std::printf("  windowsize: skipped, no atftpd (tools/fetch-peers.sh unpacks it; VX_ATFTPD names a copy)\n");
    for (const double loss : {0.0, 0.05}) {
        struct Row {
            const char* server_name;
            const TftpServerProcess* server;
            SlowCase k;
            bool must_pass;
            std::vector<double> times;
            bool failed = false;
        };
        std::vector<Row> rows{{"tftpd-hpa", &hpa, {"512-byte blocks", 0, 0}, true, {}},
                              {"tftpd-hpa", &hpa, {"blksize 1428", 1428, 0}, true, {}}};
        if (atftpd) {
            if (loss == 0) rows.push_back({"atftpd", atftpd.get(), {"blksize 1428", 1428, 0}, true, {}});
            rows.push_back({"atftpd", atftpd.get(), {"blksize 1428 windowsize 8", 1428, 8}, loss == 0, {}});
            rows.push_back({"atftpd", atftpd.get(), {"blksize 1428 windowsize 16", 1428, 16}, loss == 0, {}});
        }
        std::uint64_t dropped = 0;
        for (int r = 0; r < repeats; ++r) {
            for (auto& row : rows) {
                vx::test_support::RelaySettings link;
                link.to_server = {loss, 0};
                link.to_client = {loss, 0};
                link.delay_each_way = std::chrono::microseconds(5000);
                link.seed = 42 + static_cast<std::uint64_t>(r);
                LossyRelay relay(row.server->port(), link);
                const fs::path copy = row.server->dir() / "slow.bin";
                const std::vector<std::string> args{self,          "--upload",         std::to_string(relay.port()),
                                                    file.string(), "slow.bin",         std::to_string(row.k.block_size),
                                                    std::to_string(row.k.window_size)};
                auto took = run_peer(args, self, 300s);
                if (took && !arrived_intact(file, copy)) {
                    std::printf("    %-10s %-28s did not arrive intact\n", row.server_name, row.k.name);
                    ok = false;
                    took.reset();
                }
                std::error_code ignored;
                fs::remove(copy, ignored);
                dropped += relay.counts().dropped;
                if (took) {
                    row.times.push_back(*took);
                } else {
                    row.failed = true;
                    if (row.must_pass) ok = false;
                }
            }
        }
        std::printf("  %s (%llu datagrams dropped in all)\n", loss > 0 ? "5 % lost each way" : "no loss",
                    static_cast<unsigned long long>(dropped));
        const auto& base = rows.front().times;
        for (const auto& row : rows) {
            std::printf("    %-10s %-28s", row.server_name, row.k.name);
            if (row.times.empty()) {
                std::printf(" failed\n");
                continue;
            }
            const double best = *std::min_element(row.times.begin(), row.times.end());
            std::printf(" %7.2f s (%.2f)", best, median(row.times));
            if (&row != &rows.front() && !base.empty())
                std::printf("   %5.2fx faster than 512-byte blocks", *std::min_element(base.begin(), base.end()) / best);
            if (row.failed) std::printf("   (a run failed)");
            std::printf("\n");
        }
    }
    std::printf("  goal: blksize 1428 at least 2.5x faster than 512-byte blocks; load now %s\n",
                load_average().c_str());
    return ok;
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--upload") return upload_once(argc, argv);
    if (!vx::test_support::tftpd_available()) {
        std::printf("bench_tftp: skipped, tftpd-hpa (%s) is not installed\n", vx::test_support::TFTPD_PROGRAM);
        return 0;
    }
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::critical);
    const fs::path work = vx::test_support::make_temp_dir("/dev/shm", "vxt-bench-");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (argc > 1 && std::string(argv[1]) == "slow-link") {
        const bool intact = slow_link(work, self, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        fs::remove_all(work);
        return intact ? 0 : 1;
    }
    TftpdServer server("/dev/shm");
    bool all_intact = true;

    // Our client runs as a process of its own, started and timed exactly as
    // the peers are, so that no client inherits the state of this one.
    auto ours = [&](std::uint16_t port, const fs::path& file,
                    std::chrono::seconds cap = 300s) -> std::optional<double> {
        const std::vector<std::string> args{self, "--upload", std::to_string(port), file.string(), "ours.bin"};
        auto took = run_peer(args, self, cap);
        if (took && !same_file(file, server.dir() / "ours.bin")) {
            std::printf("  ours: upload did not arrive intact\n");
            all_intact = false;
            took.reset();
        }
        std::error_code ignored;
        fs::remove(server.dir() / "ours.bin", ignored);
        return took;
    };
    auto theirs = [&](const Peer& p, std::uint16_t port, const fs::path& file,
                      std::chrono::seconds cap) -> std::optional<double> {
        const std::string remote = p.name + ".bin";
        auto took = run_peer(p.argv(file.string(), remote, port), p.program, cap);
        if (took && !same_file(file, server.dir() / remote)) {
            std::printf("  %s: upload did not arrive intact\n", p.name.c_str());
            took.reset();
        }
        std::error_code ignored;
        fs::remove(server.dir() / remote, ignored);
        return took;
    };

    // The machine is shared: runs of the four clients are interleaved, so a
    // burst of outside load hits them alike, and the best run of each counts
    // (the median is shown beside it).
    std::printf("TFTP upload to tftpd-hpa on loopback, %d interleaved run(s) each; best (median); lower is better\n",
                repeats);
    double per_block_ours = 0;
    double per_block_ping = 0;
    double per_block_peer = 0;  // the fastest peer, to show what the server itself allows
    for (const std::size_t size : {std::size_t{4} << 20, std::size_t{40} << 20}) {
        const fs::path file = make_file(work, size);
        const std::size_t blocks = size / 512 + 1;
        std::vector<double> mine, pings;
        std::vector<std::vector<double>> peers(PEERS.size());
        for (int r = 0; r < repeats; ++r) {
            // Each round starts with a different client, so none is always
            // the one that follows the file creation or the ping-pong.
            for (std::size_t k = 0; k <= PEERS.size(); ++k) {
                const std::size_t who = (k + static_cast<std::size_t>(r)) % (PEERS.size() + 1);
                if (who == PEERS.size()) {
                    if (auto t = ours(server.port(), file)) mine.push_back(*t);
                } else if (auto t = theirs(PEERS[who], server.port(), file, 300s)) {
                    peers[who].push_back(*t);
                }
            }
            if (size == (std::size_t{40} << 20)) pings.push_back(udp_ping_pong(40000));
        }
        if (mine.empty()) return 1;
        const double our_best = *std::min_element(mine.begin(), mine.end());
        std::printf("%3zu MiB  ours      %8.3f s (%.3f)\n", size >> 20, our_best, median(mine));
        std::optional<double> fastest;
        for (std::size_t i = 0; i < PEERS.size(); ++i) {
            const auto& name = PEERS[i].name;
            if (peers[i].empty()) {
                std::printf("         %-9s failed\n", name.c_str());
                continue;
            }
            const double best = *std::min_element(peers[i].begin(), peers[i].end());
            fastest = fastest ? std::min(*fastest, best) : best;
            std::printf("         %-9s %8.3f s (%.3f)   ours/%s = %.2f\n", name.c_str(), best, median(peers[i]),
                        name.c_str(), our_best / best);
        }
        if (fastest) std::printf("         ratio ours / fastest peer = %.2f (goal <= 1.0)\n", our_best / *fastest);
        if (!pings.empty()) {
            per_block_peer = fastest ? *fastest / static_cast<double>(blocks) : 0;
            per_block_ours = our_best / static_cast<double>(blocks);
            per_block_ping = *std::min_element(pings.begin(), pings.end());
        }
    }
    std::printf("per block (40 MiB): ours %.1f us, raw UDP 516/4-byte ping-pong %.1f us, ratio %.2f (goal <= 1.25)\n",
                per_block_ours * 1e6, per_block_ping * 1e6, per_block_ours / per_block_ping);
    std::printf("per block (40 MiB): fastest peer %.1f us, ratio to the ping-pong %.2f\n", per_block_peer * 1e6,
                per_block_peer / per_block_ping);

    // 5 % of the datagrams lost in each direction, the same seed for everyone.
    const fs::path small = make_file(work, std::size_t{1} << 20);
    std::printf("1 MiB through a relay losing 5 %% each way (peers stopped after %lld s)\n",
                static_cast<long long>(PEER_CAP.count()));
    std::optional<double> lossy_ours;
    {
        LossyRelay relay(server.port(), {0.05, 0}, {0.05, 0}, 42);
        lossy_ours = ours(relay.port(), small);
        std::printf("         ours      %s (%llu datagrams dropped)\n", fmt(lossy_ours).c_str(),
                    static_cast<unsigned long long>(relay.counts().dropped));
    }
    double best_peer = 0;
    bool capped = false;
    for (const auto& p : PEERS) {
        LossyRelay relay(server.port(), {0.05, 0}, {0.05, 0}, 42);
        const auto t = theirs(p, relay.port(), small, PEER_CAP);
        std::printf("         %-9s %s\n", p.name.c_str(), fmt(t).c_str());
        const double value = t ? *t : static_cast<double>(PEER_CAP.count());
        if (best_peer == 0 || value < best_peer) {
            best_peer = value;
            capped = !t;
        }
    }
    if (lossy_ours)
        std::printf("         fastest peer / ours = %s%.1f (goal >= 5)\n", capped ? ">= " : "", best_peer / *lossy_ours);

    if (!slow_link(work, self, repeats)) all_intact = false;

    std::printf("uploads intact: %s\n", all_intact ? "yes" : "NO");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return all_intact ? 0 : 1;
}
