// The TFTP client against a real tftpd-hpa on loopback, against scripted
// peers for the cases a real server does not produce on demand, and through
// a relay that loses and duplicates datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "common/errors.hpp"
#include "device/tftp/client.hpp"
#include "device/tftp/error_texts.hpp"
#include "support/lossy_relay.hpp"
#include "support/tftpd_server.hpp"

namespace vx::tftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TftpdServer;

#define SKIP_WITHOUT_TFTPD() \
    if (!test_support::tftpd_available()) GTEST_SKIP() << "tftpd-hpa (" << test_support::TFTPD_PROGRAM << ") is not installed"

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TempFiles {
public:
    TempFiles() : dir_(test_support::make_temp_dir(fs::temp_directory_path(), "vxt-tftp-src-")) {}
    ~TempFiles() { fs::remove_all(dir_); }

    // A file of `size` pseudo-random bytes, the same for the same size.
    fs::path make(std::size_t size) {
        const fs::path p = dir_ / ("f" + std::to_string(size) + ".bin");
        if (fs::exists(p)) return p;
        std::mt19937_64 rng(size);
        std::vector<std::uint64_t> words(size / 8 + 1);
        for (auto& w : words) w = rng();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                 static_cast<std::streamsize>(size));
        return p;
    }

private:
    fs::path dir_;
};

// What the hook saw, and whether the data packets followed the rules:
// every one repeats a block sent before or carries the next, its 16-bit
// number being the block's position modulo 65536, its payload at most the
// block size of the transfer, which stays the same throughout.
struct HookLog {
    std::uint64_t data = 0, requests = 0, highest = 0, faults = 0;
    std::size_t block_size = 0;
    PacketHook hook() {
        return [this](const Packet& p) {
            if (p.opcode == OP_WRQ) {
                ++requests;
                return;
            }
            if (p.opcode != OP_DATA) {
                ++faults;
                return;
            }
            ++data;
            if (p.block_index == 0 || p.block_index > highest + 1) ++faults;
            highest = std::max(highest, p.block_index);
            if (p.blocknumber != static_cast<std::uint16_t>(p.block_index)) ++faults;
            if (block_size != 0 && p.block_size != block_size) ++faults;
            block_size = p.block_size;
            if (p.buffer.size() < DATA_HEADER_SIZE || p.buffer.size() > DATA_HEADER_SIZE + p.block_size) ++faults;
        };
    }
};

std::uint64_t blocks_for(std::size_t size, std::size_t block_size = BLOCK_SIZE) { return size / block_size + 1; }

// ------------------------------------------------------------ real server

class TftpClientReal : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TftpClientReal, FileArrivesByteIdenticalAndHookSeesEveryBlock) {
    SKIP_WITHOUT_TFTPD();
    const std::size_t size = GetParam();
    TempFiles files;
    const fs::path source = files.make(size);
    TftpdServer server;
    Client c("127.0.0.1", server.port());
    HookLog seen;

    c.upload("up.bin", source, seen.hook());

    EXPECT_EQ(read_all(server.dir() / "up.bin"), read_all(source));
    EXPECT_EQ(c.stats().blocks, blocks_for(size));
    EXPECT_EQ(c.stats().bytes, size);
    EXPECT_EQ(seen.highest, blocks_for(size));
    EXPECT_EQ(seen.data, blocks_for(size) + c.stats().data_resends);
    EXPECT_EQ(seen.requests, c.stats().request_resends);
    EXPECT_EQ(seen.faults, 0u);
    EXPECT_EQ(seen.block_size, BLOCK_SIZE);
    EXPECT_EQ(c.stats().granted, TransferParameters{});
    EXPECT_GT(c.duration(), 0.0);
    EXPECT_GE(c.speed(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TftpClientReal,
                         ::testing::Values(0, 1, 511, 512, 513, 1u << 20,
                                           40u << 20),  // 81921 blocks: numbers roll over past 65535
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// What a transfer with options asked for must show on a real server: the
// file intact, the parameters it ran with, and every block but the last of
// exactly the block size in force.
struct OptionCase {
    const char* name;
    std::vector<std::string> server_flags;
    TransferOptions asked;
    std::size_t size;
    TransferParameters expected;
};

// The server's copy once it holds what was sent. atftpd writes the last
// blocks of a window when it closes the file, just after acknowledging the
// last one; the limit only stops a test that would otherwise hang.
Bytes arrived(const fs::path& copy, const Bytes& sent) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    Bytes held = read_all(copy);
    while (held != sent && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
        held = read_all(copy);
    }
    return held;
}

void expect_transfer(const test_support::TftpServerProcess& server, const Client& c, const HookLog& seen,
                     const fs::path& source, const std::string& remote, const OptionCase& k) {
    EXPECT_EQ(arrived(server.dir() / remote, read_all(source)), read_all(source)) << k.name;
    EXPECT_EQ(c.stats().granted, k.expected) << k.name;
    EXPECT_EQ(c.stats().blocks, blocks_for(k.size, k.expected.block_size)) << k.name;
    EXPECT_EQ(c.stats().bytes, k.size) << k.name;
    EXPECT_EQ(seen.highest, blocks_for(k.size, k.expected.block_size)) << k.name;
    EXPECT_EQ(seen.block_size, k.expected.block_size) << k.name;
    EXPECT_EQ(seen.data, c.stats().blocks + c.stats().data_resends) << k.name;
    EXPECT_EQ(seen.faults, 0u) << k.name;
    EXPECT_FALSE(c.stats().options_dropped) << k.name;
}

TEST(TftpClientOptions, RealServerGrantsIgnoresOrShrinksTheBlockSize) {
    SKIP_WITHOUT_TFTPD();
    const std::vector<OptionCase> cases = {
        {"granted; a multiple of the block size ends with an empty block", {}, {1428, {}}, 1428 * 5, {1428, 1}},
        {"granted smaller than asked", {"--blocksize", "1024"}, {1428, {}}, 100'000, {1024, 1}},
        {"ignored: a plain acknowledgement means 512", {"--refuse", "blksize"}, {1428, {}}, 100'000, {512, 1}},
        {"window size unknown to the server", {}, {1428, 8}, 100'000, {1428, 1}},
        {"largest block size", {}, {MAX_BLOCK_SIZE, {}}, MAX_BLOCK_SIZE * 3 + 1, {MAX_BLOCK_SIZE, 1}},
        // 70001 blocks of 8 bytes: numbers roll over past 65535 on a small file.
        {"smallest block size rolls over", {}, {MIN_BLOCK_SIZE, {}}, 8 * 70'000 + 3, {MIN_BLOCK_SIZE, 1}},
    };
    TempFiles files;
    for (const auto& k : cases) {
        TftpdServer server(fs::temp_directory_path(), k.server_flags);
        Client c("127.0.0.1", server.port(), {}, k.asked);
        HookLog seen;
        c.upload("opt.bin", files.make(k.size), seen.hook());
        expect_transfer(server, c, seen, files.make(k.size), "opt.bin", k);
    }
}

TEST(TftpClientOptions, ErrorAnswerToOptionsIsTriedOnceMoreWithoutThem) {
    SKIP_WITHOUT_TFTPD();
    TempFiles files;
    TftpdServer server;
    test_support::RelaySettings refusing;
    refusing.refuse_options_with = ERR_OPTION_NEGOTIATION;
    test_support::LossyRelay relay(server.port(), refusing);
    Client c("127.0.0.1", relay.port(), {}, {1428, 8});
    HookLog seen;
    c.upload("fallback.bin", files.make(5000), seen.hook());

    EXPECT_EQ(read_all(server.dir() / "fallback.bin"), read_all(files.make(5000)));
    EXPECT_EQ(relay.counts().refused_requests, 1u);
    EXPECT_TRUE(c.stats().options_dropped);
    EXPECT_EQ(c.stats().granted, TransferParameters{});
    EXPECT_EQ(seen.block_size, BLOCK_SIZE);
    EXPECT_EQ(seen.faults, 0u);
}

#define SKIP_WITHOUT_ATFTPD(program)                                                              \
    const auto program = test_support::atftpd_program();                                         \
    if (!program) GTEST_SKIP() << "atftpd is not unpacked (tools/fetch-peers.sh) and VX_ATFTPD names no copy"

TEST(TftpClientWindow, AtftpdTakesTheWindowOnAnUpload) {
    SKIP_WITHOUT_ATFTPD(program);
    const std::vector<OptionCase> cases = {
        {"window of 8 blocks of 1428, a size both divide", {}, {1428, 8}, 1428 * 8 * 3, {1428, 8}},
        {"window of 4 standard blocks", {}, {{}, 4}, 100'001, {512, 4}},
        // atftpd refuses a window with blocks below 32 bytes (error 8); 70001
        // blocks of 32 bytes roll the numbers over on a small file.
        {"largest window, numbers roll over", {}, {32, MAX_WINDOW_SIZE}, 32 * 70'000 + 3, {32, MAX_WINDOW_SIZE}},
    };
    TempFiles files;
    for (const auto& k : cases) {
        test_support::AtftpdServer server(*program);
        Client c("127.0.0.1", server.port(), {}, k.asked);
        HookLog seen;
        c.upload("win.bin", files.make(k.size), seen.hook());
        expect_transfer(server, c, seen, files.make(k.size), "win.bin", k);
    }
}

// Data packets lost on the way to the server and datagrams doubled both
// ways: only the acknowledgements are spared, since atftpd ends a transfer
// as soon as it has acknowledged the last block, and the lost copy of that
// acknowledgement would leave nobody to answer the re-sent block.
TEST(TftpClientWindow, LostAndDoubledDatagramsCostOnlyReSentWindows) {
    SKIP_WITHOUT_ATFTPD(program);
    TempFiles files;
    test_support::AtftpdServer server(*program);
    test_support::RelaySettings lossy;
    lossy.to_server = {0.05, 0.05};
    lossy.to_client = {0.0, 0.05};
    lossy.seed = 11;
    test_support::LossyRelay relay(server.port(), lossy);
    const OptionCase k{"window of 16 blocks of 1428", {}, {1428, 16}, 300'001, {1428, 16}};
    Client c("127.0.0.1", relay.port(), {}, k.asked);
    HookLog seen;
    c.upload("lossy.bin", files.make(k.size), seen.hook());

    expect_transfer(server, c, seen, files.make(k.size), "lossy.bin", k);
    const auto counts = relay.settled_counts();
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_EQ(counts.client_data, seen.data);
    EXPECT_EQ(counts.client_data_repeats, c.stats().data_resends);
    EXPECT_EQ(counts.client_data_out_of_order, 0u);
}

TEST(TftpClient, ErrorPacketFromServerIsTheProtocolFailureWithItsCode) {
    SKIP_WITHOUT_TFTPD();
    TempFiles files;
    TftpdServer server;
    // With options, the error to the first request brings a second one
    // without them, and the error to that one is the failure.
    for (const TransferOptions& asked : {TransferOptions{}, TransferOptions{1428, {}}}) {
        Client c("127.0.0.1", server.port(), {}, asked);
        try {
            c.upload("no/such/folder/up.bin", files.make(100));
            ADD_FAILURE() << "upload into a missing folder succeeded";
        } catch (const TftpProtocolError& e) {
            ASSERT_TRUE(e.code.has_value());
            EXPECT_NE(std::string(e.what()), "");
        }
        EXPECT_EQ(c.stats().options_dropped, !asked.empty());
    }
}

TEST(TftpClient, PortWithoutListenerIsAConnectionFailure) {
    TempFiles files;
    Client c("127.0.0.1", test_support::free_udp_port());
    EXPECT_THROW(c.upload("up.bin", files.make(100)), ConnectionError);
}

// A bound socket that reads nothing and answers nothing.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(TftpClient, SilentPeerGivesTheTimeoutFailureWithinTheStatedBound) {
    TempFiles files;
    SilentPeer silent;
    Client c("127.0.0.1", silent.port());
    HookLog seen;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.upload("up.bin", files.make(100), seen.hook()), TftpTimeoutError);
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound is the give-up time; the margin only absorbs a busy machine.
    EXPECT_GE(took, c.timer_limits().give_up - 10ms);
    EXPECT_LT(took, c.timer_limits().give_up + 5s);
    EXPECT_EQ(seen.data, 0u);
    EXPECT_GE(seen.requests, 4u);  // write request re-sent with back-off, each one shown to the hook
    EXPECT_EQ(seen.requests, c.stats().request_resends);
}

TEST(TftpClient, FailureRaisedByTheHookReachesTheCallerUnchanged) {
    TempFiles files;
    SilentPeer silent;
    Client c("127.0.0.1", silent.port());
    EXPECT_THROW(c.upload("up.bin", files.make(100),
                          [](const Packet& p) {
                              if (p.opcode == OP_WRQ) throw FlashCancelledException();
                          }),
                 FlashCancelledException);
}

TEST(TftpClient, NameOutsideAsciiIsTheCodecFailureBeforeAnythingIsSent) {
    TempFiles files;
    Client c("127.0.0.1", test_support::free_udp_port());
    EXPECT_THROW(c.upload("fïrmware.bin", files.make(10)), TextEncodingError);
}

TEST(TftpClient, MissingLocalFileIsAFilesystemFailure) {
    Client c("127.0.0.1", test_support::free_udp_port());
    EXPECT_THROW(c.upload("up.bin", "/nonexistent/vxt/file.bin"), fs::filesystem_error);
}

// ---------------------------------------------------------- scripted peers

// One UDP socket of a scripted server, with a receive time-out.
class Endpoint {
public:
    Endpoint() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        timeval tv{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Endpoint() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The next datagram (empty after `wait` without one); remembers its sender.
    Bytes receive(std::chrono::milliseconds wait = 3000ms) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Bytes b(2048);
        socklen_t len = sizeof peer_;
        const ssize_t got = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer_), &len);
        b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return b;
    }
    void send(const Bytes& b, const sockaddr_in& to) {
        ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const sockaddr_in& last_sender() const { return peer_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
    sockaddr_in peer_{};
};

Bytes ack(std::uint16_t block) {
    return {0, 4, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}
std::uint16_t opcode_of(const Bytes& b) { return b.size() >= 2 ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : 0; }
std::uint16_t block_of(const Bytes& b) { return b.size() >= 4 ? static_cast<std::uint16_t>(b[2] << 8 | b[3]) : 0; }

// The re-send timer is kept far out of the way, so that every packet the
// scripted peer sees was caused by what it sent, not by the timer.
Timing patient() {
    Timing t;
    t.floor = 5s;
    t.initial = 5s;
    t.ceiling = 5s;
    return t;
}

TEST(TftpClientScripted, DuplicateAcksSendNothingAndForeignPortsGetError5) {
    TempFiles files;
    Endpoint listener, transfer, stranger;
    std::vector<std::string> problems;
    std::thread peer([&] {
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) problems.push_back(what);
        };
        const Bytes wrq = listener.receive();
        expect(opcode_of(wrq) == OP_WRQ, "write request first");
        const sockaddr_in client_addr = listener.last_sender();
        transfer.send(ack(0), client_addr);
        Bytes d = transfer.receive();
        expect(opcode_of(d) == OP_DATA && block_of(d) == 1 && d.size() == 516, "block 1");

        // Old acknowledgements, several times over: no answer may come.
        for (int i = 0; i < 3; ++i) transfer.send(ack(0), client_addr);
        expect(transfer.receive(300ms).empty(), "nothing sent for duplicate acks");

        // A stranger acknowledges the block in flight: error 5 to it, nothing else.
        stranger.send(ack(1), client_addr);
        const Bytes err = stranger.receive();
        expect(opcode_of(err) == OP_ERROR && block_of(err) == 5, "error 5 to the foreign port");
        expect(transfer.receive(300ms).empty(), "foreign ack does not advance the transfer");

        transfer.send(ack(1), client_addr);
        d = transfer.receive();
        expect(opcode_of(d) == OP_DATA && block_of(d) == 2 && d.size() == 5, "block 2, the last byte");
        transfer.send(ack(2), client_addr);
    });
    Client c("127.0.0.1", listener.port(), patient());
    EXPECT_NO_THROW(c.upload("up.bin", files.make(513)));
    peer.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(c.stats().duplicate_acks, 3u);
    EXPECT_EQ(c.stats().foreign_packets, 1u);
    EXPECT_EQ(c.stats().data_resends, 0u);
}

Bytes oack(std::initializer_list<std::string> fields) {
    Bytes b{0, OP_OACK};
    for (const auto& f : fields) {
        b.insert(b.end(), f.begin(), f.end());
        b.push_back(0);
    }
    return b;
}

struct OackCase {
    const char* name;
    TransferOptions asked;
    Bytes oack;
    std::optional<TransferParameters> granted;  // nothing: refused with error 8
};

TEST(TftpClientScripted, OptionAcknowledgementIsCheckedAgainstWhatWasAsked) {
    const std::vector<OackCase> cases = {
        {"nothing asked, block size we use", {}, oack({"blksize", "512"}), TransferParameters{}},
        {"nothing asked, no options", {}, oack({}), TransferParameters{}},
        {"nothing asked, another block size", {}, oack({"blksize", "1024"}), std::nullopt},
        {"nothing asked, a window", {}, oack({"windowsize", "8"}), std::nullopt},
        {"block size granted", {1428, {}}, oack({"blksize", "1428"}), TransferParameters{1428, 1}},
        {"block size granted smaller, name in capitals", {1428, {}}, oack({"BLKSIZE", "1024"}),
         TransferParameters{1024, 1}},
        {"block size larger than asked", {1428, {}}, oack({"blksize", "1429"}), std::nullopt},
        {"window granted, block size left out", {1428, 8}, oack({"windowsize", "4"}), TransferParameters{512, 4}},
        {"window larger than asked", {{}, 8}, oack({"windowsize", "9"}), std::nullopt},
        {"option never asked for", {1428, {}}, oack({"blksize", "1428", "windowsize", "2"}), std::nullopt},
        {"option list the codec refuses", {1428, {}}, oack({"blksize", "1428", "tsize"}), std::nullopt},
    };
    TempFiles files;
    for (const auto& k : cases) {
        Endpoint listener, transfer;
        Bytes reply;
        std::thread peer([&] {
            listener.receive();
            const sockaddr_in client_addr = listener.last_sender();
            transfer.send(k.oack, client_addr);
            reply = transfer.receive();
            if (opcode_of(reply) == OP_DATA) transfer.send(ack(1), client_addr);
        });
        Client c("127.0.0.1", listener.port(), patient(), k.asked);
        if (k.granted) {
            EXPECT_NO_THROW(c.upload("up.bin", files.make(10))) << k.name;
            EXPECT_EQ(c.stats().granted, *k.granted) << k.name;
        } else {
            EXPECT_THROW(c.upload("up.bin", files.make(10)), TftpProtocolError) << k.name;
        }
        peer.join();
        if (k.granted) {
            EXPECT_EQ(opcode_of(reply), OP_DATA) << k.name;
        } else {
            EXPECT_EQ(opcode_of(reply), OP_ERROR) << k.name;
            EXPECT_EQ(block_of(reply), ERR_OPTION_NEGOTIATION) << k.name;
        }
    }
}

// True when a write request carries fields after its name and mode.
bool has_options(const Bytes& request) { return std::count(request.begin(), request.end(), 0) > 3; }

TEST(TftpClientScripted, OptionsAreDroppedOnceAndOnlyOnce) {
    TempFiles files;
    Endpoint listener;
    std::vector<Bytes> requests;
    std::thread peer([&] {
        for (Bytes r = listener.receive(); !r.empty(); r = listener.receive(500ms)) {
            requests.push_back(r);
            listener.send({0, OP_ERROR, 0, ERR_OPTION_NEGOTIATION, 'n', 'o', 0}, listener.last_sender());
        }
    });
    Client c("127.0.0.1", listener.port(), patient(), {1428, 8});
    try {
        c.upload("up.bin", files.make(10));
        ADD_FAILURE() << "no failure";
    } catch (const TftpProtocolError& e) {
        EXPECT_EQ(e.code, ERR_OPTION_NEGOTIATION);
    }
    peer.join();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(has_options(requests[0]));
    EXPECT_FALSE(has_options(requests[1]));
    EXPECT_TRUE(c.stats().options_dropped);
}

// A window of 4: four blocks go out before an acknowledgement is awaited; an
// acknowledgement inside the window sends the window again after it; old
// acknowledgements send nothing; an acknowledgement that may answer the
// copies just sent only moves the window on.
TEST(TftpClientScripted, WindowGoesOnFromTheLastBlockTheDeviceHas) {
    TempFiles files;
    Endpoint listener, transfer;
    std::vector<std::string> problems;
    std::thread peer([&] {
        auto expect_blocks = [&](std::vector<std::uint16_t> wanted, const std::string& what) {
            for (const auto b : wanted) {
                const Bytes d = transfer.receive();
                if (opcode_of(d) != OP_DATA || block_of(d) != b) problems.push_back(what);
            }
        };
        listener.receive();
        const sockaddr_in client_addr = listener.last_sender();
        transfer.send(oack({"windowsize", "4"}), client_addr);
        expect_blocks({1, 2, 3, 4}, "first window");
        transfer.send(ack(2), client_addr);  // block 3 "lost"
        expect_blocks({3, 4, 5, 6}, "window from block 3");
        for (int i = 0; i < 3; ++i) transfer.send(ack(2), client_addr);
        if (!transfer.receive(300ms).empty()) problems.push_back("nothing sent for old acknowledgements");
        transfer.send(ack(4), client_addr);  // as a device answers a copy of block 3
        expect_blocks({7, 8}, "the window moved on, 5 and 6 not sent again");
        if (!transfer.receive(300ms).empty()) problems.push_back("nothing more in that window");
        transfer.send(ack(8), client_addr);
        expect_blocks({9, 10, 11}, "the last window");
        transfer.send(ack(11), client_addr);
    });
    Client c("127.0.0.1", listener.port(), patient(), {{}, 4});
    HookLog seen;
    EXPECT_NO_THROW(c.upload("up.bin", files.make(10 * 512 + 1), seen.hook()));
    peer.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(c.stats().granted, (TransferParameters{512, 4}));
    EXPECT_EQ(c.stats().blocks, 11u);
    EXPECT_EQ(c.stats().data_resends, 2u);  // blocks 3 and 4
    EXPECT_EQ(c.stats().duplicate_acks, 3u);
    EXPECT_EQ(seen.data, 13u);
    EXPECT_EQ(seen.faults, 0u);
}

TEST(TftpClientScripted, ErrorPacketKeepsCodeAndText) {
    TempFiles files;
    Endpoint listener, transfer;
    std::thread peer([&] {
        listener.receive();
        const Bytes err{0, 5, 0, 3, 'f', 'l', 'a', 's', 'h', ' ', 'f', 'u', 'l', 'l', 0};
        transfer.send(err, listener.last_sender());
    });
    Client c("127.0.0.1", listener.port(), patient());
    try {
        c.upload("up.bin", files.make(10));
        ADD_FAILURE() << "no failure";
    } catch (const TftpProtocolError& e) {
        EXPECT_EQ(e.code, 3);
        EXPECT_STREQ(e.what(), "flash full");
    }
    peer.join();
}

TEST(TftpClientScripted, InterruptBetweenBlocksTellsTheDeviceAndEndsAtOnce) {
    TempFiles files;
    Endpoint listener, transfer;
    CancelToken stop;
    Bytes after_interrupt;
    std::thread peer([&] {
        listener.receive();
        const sockaddr_in client_addr = listener.last_sender();
        transfer.send(ack(0), client_addr);
        transfer.receive();  // block 1: the client now waits for its acknowledgement
        stop.interrupt();
        transfer.send(ack(1), client_addr);
        after_interrupt = transfer.receive();
    });
    Client c("127.0.0.1", listener.port(), patient());
    EXPECT_THROW(c.upload("up.bin", files.make(2000), {}, &stop), InterruptedError);
    peer.join();
    // An error packet instead of block 2.
    EXPECT_EQ(opcode_of(after_interrupt), OP_ERROR);
    EXPECT_EQ(block_of(after_interrupt), ERR_NOT_DEFINED);
    EXPECT_EQ(c.stats().blocks, 1u);
}

// ------------------------------------------------------------- lossy relay

struct RelayCase {
    const char* name;
    test_support::LossPattern each_way;
    std::size_t size;
};

TEST(TftpClientRelay, FilesArriveIntactAndOnlyTheTimerResends) {
    SKIP_WITHOUT_TFTPD();
    const std::vector<RelayCase> cases = {
        {"5% lost, 5% doubled each way", {0.05, 0.05}, 1u << 20},
        {"30% doubled each way", {0.0, 0.30}, 300'000},
        {"10% lost each way, odd size", {0.10, 0.0}, 200'001},
    };
    TempFiles files;
    TftpdServer server;
    for (const auto& k : cases) {
        test_support::LossyRelay relay(server.port(), k.each_way, k.each_way, 7);
        Client c("127.0.0.1", relay.port());
        HookLog seen;
        const std::string name = "relay" + std::to_string(k.size) + ".bin";
        c.upload(name, files.make(k.size), seen.hook());

        EXPECT_EQ(read_all(server.dir() / name), read_all(files.make(k.size))) << k.name;
        const auto counts = relay.settled_counts();
        EXPECT_EQ(seen.faults, 0u) << k.name;
        EXPECT_EQ(counts.client_data_out_of_order, 0u) << k.name;
        // Every data packet the relay saw, and every one the hook saw, is a
        // new block or a timer re-send: none answers a duplicate acknowledgement.
        EXPECT_EQ(counts.client_data, blocks_for(k.size) + c.stats().data_resends) << k.name;
        EXPECT_EQ(counts.client_data_repeats, c.stats().data_resends) << k.name;
        EXPECT_EQ(seen.data, counts.client_data) << k.name;
        EXPECT_GT(counts.dropped + counts.duplicated, 0u) << k.name;
    }
}

}  // namespace
}  // namespace vx::tftp
