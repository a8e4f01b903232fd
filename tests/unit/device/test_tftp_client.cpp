// The TFTP client against a real tftpd-hpa on loopback, against scripted
// peers for the cases a real server does not produce on demand, and through
// a relay that loses and duplicates datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
// every one repeats the block in flight or carries the next, its 16-bit
// number being the block's position modulo 65536.
struct HookLog {
    std::uint64_t data = 0, requests = 0, last_index = 0, faults = 0;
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
            if (p.block_index != last_index && p.block_index != last_index + 1) ++faults;
            if (p.blocknumber != static_cast<std::uint16_t>(p.block_index)) ++faults;
            if (p.buffer.size() < 4 || p.buffer.size() > MAX_DATA_PACKET) ++faults;
            last_index = p.block_index;
        };
    }
};

std::uint64_t blocks_for(std::size_t size) { return size / BLOCK_SIZE + 1; }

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
    EXPECT_EQ(seen.last_index, blocks_for(size));
    EXPECT_EQ(seen.data, blocks_for(size) + c.stats().data_resends);
    EXPECT_EQ(seen.requests, c.stats().request_resends);
    EXPECT_EQ(seen.faults, 0u);
    EXPECT_GT(c.duration(), 0.0);
    EXPECT_GE(c.speed(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TftpClientReal,
                         ::testing::Values(0, 1, 511, 512, 513, 1u << 20,
                                           40u << 20),  // 81921 blocks: numbers roll over past 65535
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

TEST(TftpClient, ErrorPacketFromServerIsTheProtocolFailureWithItsCode) {
    SKIP_WITHOUT_TFTPD();
    TempFiles files;
    TftpdServer server;
    Client c("127.0.0.1", server.port());
    try {
        c.upload("no/such/folder/up.bin", files.make(100));
        FAIL() << "upload into a missing folder succeeded";
    } catch (const TftpProtocolError& e) {
        ASSERT_TRUE(e.code.has_value());
        EXPECT_NE(std::string(e.what()), "");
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

struct OackCase {
    const char* name;
    Bytes oack;
    bool accepted;
};

TEST(TftpClientScripted, OptionAcknowledgementIsReadThroughTheCodec) {
    const std::vector<OackCase> cases = {
        {"block size we use", {0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '5', '1', '2', 0}, true},
        {"no options", {0, 6}, true},
        {"another block size", {0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '1', '0', '2', '4', 0}, false},
        {"option never asked for", {0, 6, 'w', 'i', 'n', 'd', 'o', 'w', 's', 'i', 'z', 'e', 0, '8', 0}, false},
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
        Client c("127.0.0.1", listener.port(), patient());
        if (k.accepted) {
            EXPECT_NO_THROW(c.upload("up.bin", files.make(10))) << k.name;
        } else {
            EXPECT_THROW(c.upload("up.bin", files.make(10)), TftpProtocolError) << k.name;
        }
        peer.join();
        if (k.accepted) {
            EXPECT_EQ(opcode_of(reply), OP_DATA) << k.name;
        } else {
            EXPECT_EQ(opcode_of(reply), OP_ERROR) << k.name;
            EXPECT_EQ(block_of(reply), 8) << k.name;
        }
    }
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
        const auto counts = relay.counts();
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
