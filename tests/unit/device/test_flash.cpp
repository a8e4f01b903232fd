// The TFTP path of a flash with a stand-in client: attempt counting, pauses,
// cancellation, the events and the result texts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/errors.hpp"
#include "device/flash/flash.hpp"
#include "device/flash/context.hpp"
#include "support/recorded_events.hpp"

namespace vx::flash {
namespace {

namespace fs = std::filesystem;

// What the stand-in client does on each upload call.
using UploadScript = std::function<void(int call, const tftp::PacketHook& hook)>;

// Each upload runs the test's script with a call number starting at 1. The fixed metrics 12.34 and
// 45.6 give the success text "12.3s ... 46 kbps".
struct FakeClient final : TftpUploader {
    UploadScript script;
    // Points at the fixture's uploads, so calls are summed over every client the factory makes.
    int* calls;
    void upload(std::string_view, const fs::path&, const tftp::PacketHook& hook, const CancelToken&) override {
        script(++*calls, hook);
    }
    // This 1.5 is the pause expected after each connection failure.
    double socket_timeout() const override { return 1.5; }
    double duration() const override { return 12.34; }
    double speed() const override { return 45.6; }
};

// A write request; the cancel tests show that the hook aborts on a re-sent one, but never on data
// packets.
tftp::Packet wrq() {
    tftp::Packet p;
    p.opcode = tftp::OP_WRQ;
    return p;
}

// Sets block number and block_index alike; the wrap test sets them apart to show that progress
// follows the index. A block_size below BLOCK_SIZE stands for a device that granted less.
tftp::Packet data(std::uint16_t block, std::size_t block_size = tftp::BLOCK_SIZE) {
    tftp::Packet p;
    p.opcode = tftp::OP_DATA;
    p.blocknumber = block;
    p.block_index = block;
    p.block_size = block_size;
    return p;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process: ctest runs the tests of this file side by side.
        dir = fs::path(VX_BINARY_DIR) / ("test_flash_files-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stand-in client and a pause that only records.
    FlashEnvironment fake_environment() {
        // Starts from the standard environment and replaces only the TFTP client factory and the
        // pause.
        FlashEnvironment env = standard_flash_environment();
        // Records the ip and options the flash asked for, and copies the script into each client
        // as it stands then, so a test must set script before flashing.
        env.make_tftp_client = [this](const std::string& ip,
                                      const tftp::TransferOptions& options) -> std::unique_ptr<TftpUploader> {
            client_options = options;
            client_ip = ip;
            auto c = std::make_unique<FakeClient>();
            c->script = script;
            c->calls = &uploads;
            return c;
        };
        // Records pause lengths in seconds instead of sleeping, so retries finish at once.
        env.pause = [this](std::chrono::duration<double> d, const CancelToken&) { pauses.push_back(d.count()); };
        return env;
    }
    // Writes size bytes of 'x' into the fixture folder; the name shows up in the "Uploading
    // firmware" notice.
    std::string file_of(std::size_t size, const std::string& name = "fw.bin") {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path.string();
    }

    // Does nothing by default, so an unscripted upload succeeds.
    UploadScript script = [](int, const tftp::PacketHook&) {};
    int uploads = 0;
    std::vector<double> pauses;
    std::string client_ip;
    tftp::TransferOptions client_options;
    fs::path dir;
    // Declared before context, which takes it by reference, because members are built in
    // declaration order.
    test_support::RecordedEvents events;
    // fake_environment runs while the fixture is built; its lambdas capture this, so they write
    // into uploads, pauses, client_ip and client_options later.
    FlashContext context{events, fake_environment()};
    // The flash whose cancel request a script raises.
    FlashContext* cancelled = &context;
};

// The count is size / 512 + 1, because a file of whole blocks ends with an empty block: 512 bytes
// give 2, 0 bytes give 1, and 4 MiB gives 8192 + 1.
TEST(PacketCount, CountsTheClosingBlock) {
    const std::pair<std::uintmax_t, std::int64_t> cases[] = {
        {0, 1}, {1, 1}, {511, 1}, {512, 2}, {513, 2}, {1024, 3}, {4 * 1024 * 1024, 8193}};
    for (const auto& [size, packets] : cases) EXPECT_EQ(packet_count(size), packets) << size;
}

// The same rule holds at other sizes: 1 MiB / 1428 is 734 whole blocks, plus 1 gives 735, and 16 /
// 8 is 2, plus the closing block gives 3.
TEST(PacketCount, CountsBlocksOfAnySize) {
    const struct {
        std::uintmax_t size;
        std::size_t block_size;
        std::int64_t packets;
    } cases[] = {{0, 1428, 1}, {1427, 1428, 1}, {1428, 1428, 2}, {1 << 20, 1428, 735},
                 {1 << 20, 65464, 17}, {65464, 65464, 2}, {16, 8, 3}};
    for (const auto& c : cases) EXPECT_EQ(packet_count(c.size, c.block_size), c.packets) << c.size << "/" << c.block_size;
}

// Generations 2.0 and 2.5 get one attempt; 3.x, a blank generation and an unidentified controller
// get four.
TEST(Attempts, OnlyTheOldestBoardsGetOneTry) {
    EXPECT_EQ(attempts_for(model::get_device_info("3.01", "2.0")), 1);
    EXPECT_EQ(attempts_for(model::get_device_info("3.01", "2.5")), 1);
    EXPECT_EQ(attempts_for(model::get_device_info("1.16", "3.0")), 4);
    EXPECT_EQ(attempts_for(model::get_device_info("1.16", "3.5")), 4);
    EXPECT_EQ(attempts_for(model::get_device_info("2.03", "")), 4);
    EXPECT_EQ(attempts_for(std::nullopt), 4);
}

// Duration is rounded to one decimal and speed to a whole number: 45.6 gives 46, and 1,000,000 /
// 1024 * 8 / 8 = 976.56 gives 977.
TEST(ResultTexts, RoundDurationAndSpeed) {
    EXPECT_EQ(upload_success_text(12.34, 45.6), "Uploaded firmware in 12.3s with avg speed of 46 kbps.");
    EXPECT_EQ(upload_success_text(8.0, 1'000'000 / 1024.0 * 8 / 8.0),
              "Uploaded firmware in 8.0s with avg speed of 977 kbps.");
}

// Timeouts retry at once: four calls, no pause, the transfer_timed_out kind and the no-connection
// message.
TEST_F(Flash, TimeOutsUseUpTheAttemptsWithoutPause) {
    script = [](int, const tftp::PacketHook&) { throw TftpTimeoutError("timed out"); };
    const auto result = flash_firmware(context, "10.0.0.9", file_of(10), 4);
    EXPECT_EQ(result, failed_result(FailureKind::transfer_timed_out, LEVEL_ERROR, MSG_NO_CONNECTION));
    EXPECT_EQ(uploads, 4);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(client_ip, "10.0.0.9");
}

// Odd calls refuse the connection and even calls fail to resolve; both count as
// bootloader_not_reached, and every attempt, the last one included, is followed by a 1.5 pause.
TEST_F(Flash, ConnectionFailuresPauseAfterEveryAttempt) {
    script = [](int call, const tftp::PacketHook&) {
        if (call % 2) throw ConnectionError("refused");
        throw AddressResolutionError("no such host");
    };
    const auto result = flash_firmware(context, "10.0.0.9", file_of(10), 4);
    EXPECT_EQ(result.msg, MSG_NO_CONNECTION);
    EXPECT_EQ(result.kind, FailureKind::bootloader_not_reached);
    EXPECT_EQ(uploads, 4);
    EXPECT_EQ(pauses, (std::vector<double>{1.5, 1.5, 1.5, 1.5}));
}

// The last argument is the attempt count; 1 means no retry.
TEST_F(Flash, OldBoardGivesUpAfterOneAttempt) {
    script = [](int, const tftp::PacketHook&) { throw TftpTimeoutError("timed out"); };
    flash_firmware(context, "10.0.0.9", file_of(10), 1);
    EXPECT_EQ(uploads, 1);
}

// Calls 1 and 2 time out after the write request, and call 3 returns after a block, so the result
// carries the client's metrics and the file's path.
TEST_F(Flash, SucceedsOnALaterAttemptWithTheClientsMetrics) {
    script = [](int call, const tftp::PacketHook& hook) {
        hook(wrq());
        if (call < 3) throw TftpTimeoutError("timed out");
        hook(data(1));
    };
    const auto path = file_of(100);
    const auto result = flash_firmware(context, "10.0.0.9", path, 4);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.level, LEVEL_SUCCESS);
    EXPECT_EQ(result.msg, "Uploaded firmware in 12.3s with avg speed of 46 kbps.");
    EXPECT_EQ(result.firmware, path);
    EXPECT_EQ(uploads, 3);
}

// A cancel raised before the call is seen before any upload.
TEST_F(Flash, CancelBeforeTheLoopUploadsNothing) {
    context.cancel.cancel();
    const auto result = flash_firmware(context, "10.0.0.9", file_of(10), 4);
    EXPECT_EQ(result, failed_result(FailureKind::cancelled, LEVEL_INFO, MSG_CANCELLED));
    EXPECT_EQ(uploads, 0);
}

// The hook must throw on the re-sent request, so ADD_FAILURE is never reached: one upload, then
// the cancelled message.
TEST_F(Flash, CancelTakesEffectAtTheNextWriteRequest) {
    script = [this](int, const tftp::PacketHook& hook) {
        hook(wrq());  // first send: not tested for cancellation by the client
        cancelled->cancel.cancel();
        hook(wrq());  // the re-send
        ADD_FAILURE() << "the hook should have aborted the upload";
    };
    EXPECT_EQ(flash_firmware(context, "10.0.0.9", file_of(10), 4).msg, MSG_CANCELLED);
    EXPECT_EQ(uploads, 1);
}

// A cancel during data packets does not stop the attempt; it is seen only before the next one, so
// there is one upload. With a single attempt there is no next one, so the timeout's message wins.
TEST_F(Flash, CancelDuringTransferStopsBeforeTheNextAttemptOnly) {
    script = [this](int, const tftp::PacketHook& hook) {
        hook(data(1));
        cancelled->cancel.cancel();
        hook(data(1));  // data packets never abort
        throw TftpTimeoutError("timed out");
    };
    EXPECT_EQ(flash_firmware(context, "10.0.0.9", file_of(10), 4).msg, MSG_CANCELLED);
    EXPECT_EQ(uploads, 1);

    // On the last attempt the failure wins.
    FlashContext next{events, fake_environment()};
    cancelled = &next;
    uploads = 0;
    EXPECT_EQ(flash_firmware(next, "10.0.0.9", file_of(10), 1).msg, MSG_NO_CONNECTION);
}

// A protocol error is neither retried nor turned into a result: one upload, and the exception
// leaves flash_firmware.
TEST_F(Flash, OtherFailuresReachTheCaller) {
    script = [](int, const tftp::PacketHook&) { throw TftpProtocolError("Disk full", 3); };
    EXPECT_THROW(flash_firmware(context, "10.0.0.9", file_of(10), 4), TftpProtocolError);
    EXPECT_EQ(uploads, 1);
}

// 1024 bytes are two full blocks plus the empty closing one, so 3 packets. Every data packet, a
// re-sent one too, adds progress, and the write request adds no event of its own.
TEST_F(Flash, EventsOfA1024ByteFile) {
    script = [](int, const tftp::PacketHook& hook) {
        hook(wrq());
        for (std::uint16_t b = 1; b <= 3; ++b) hook(data(b));
        hook(data(3));  // a re-send is reported again
    };
    flash_firmware(context, "10.0.0.9", file_of(1024, "image.hex"), 4);
    const std::vector<FlashEvent> expected = {
        StageReached{Stage::uploading},
        Notice{"Uploading firmware image.hex with size of 1024B in 3 packets", std::nullopt},
        TransferStarted{3, Unit::packets},
        TransferProgress{1, 3, Unit::packets},
        TransferProgress{2, 3, Unit::packets},
        TransferProgress{3, 3, Unit::packets},
        TransferProgress{3, 3, Unit::packets},
    };
    EXPECT_EQ(events.taken(), expected);
}

// The line before the upload counts at the block size asked for; each
// transfer's progress at the block size it runs with: smaller where the
// device granted less, 512 where it ignored the option.
TEST_F(Flash, PacketCountsFollowTheBlockSizeInForce) {
    // The client gets {1428, 8} unchanged, and the notice counts at 1428: 10000 / 1428 = 7, plus 1
    // gives 8. The first attempt runs at 1000 (10 + 1 = 11) and the second at 512 (19 + 1 = 20),
    // which stays in values.packets.
    context.tftp_options = {1428, 8};
    script = [](int call, const tftp::PacketHook& hook) {
        hook(wrq());
        const std::size_t block_size = call == 1 ? 1000 : tftp::BLOCK_SIZE;
        hook(data(1, block_size));
        hook(data(2, block_size));
        if (call == 1) throw TftpTimeoutError("timed out");
    };
    flash_firmware(context, "10.0.0.9", file_of(10'000), 4);
    EXPECT_EQ(client_options, (tftp::TransferOptions{1428, 8}));
    const std::vector<FlashEvent> expected = {
        StageReached{Stage::uploading},
        Notice{"Uploading firmware fw.bin with size of 10000B in 8 packets", std::nullopt},
        TransferStarted{11, Unit::packets},
        TransferProgress{1, 11, Unit::packets},
        TransferProgress{2, 11, Unit::packets},
        TransferStarted{20, Unit::packets},
        TransferProgress{1, 20, Unit::packets},
        TransferProgress{2, 20, Unit::packets},
    };
    EXPECT_EQ(events.taken(), expected);
    EXPECT_EQ(context.values.packets, 20);
}

// Each attempt announces its transfer afresh, so the second data(1) starts new progress instead of
// continuing the first.
TEST_F(Flash, EveryAttemptStartsItsTransferAgain) {
    script = [](int call, const tftp::PacketHook& hook) {
        hook(data(1));
        if (call == 1) throw TftpTimeoutError("timed out");
        hook(data(2));
    };
    flash_firmware(context, "10.0.0.9", file_of(600), 4);
    EXPECT_EQ(events.count<TransferStarted>(), 2u);
}

// TFTP block numbers are 16-bit and wrap to 0, so progress reads block_index, here 65536, against
// the packet count in values.
TEST_F(Flash, BlocksKeepCountingPastTheWrap) {
    context.values.packets = 70000;
    tftp::Packet p = data(0);
    p.block_index = 65536;
    flash_hook(context, p);
    EXPECT_EQ(events.taken().at(0), FlashEvent(TransferProgress{65536, 70000, Unit::packets}));
}

// An empty path, a folder and a missing file all fail as unusable before any event or upload.
TEST_F(Flash, UnusableFilesAreRefusedBeforeAnything) {
    fs::create_directories(dir / "folder");
    for (const std::string& path : {std::string(), (dir / "folder").string(), (dir / "missing.bin").string()}) {
        // 192.0.2.1 (TEST-NET-1) is never contacted: the file check comes first.
        EXPECT_EQ(run_flash(context, path, "192.0.2.1", "admin", "pulso"),
                  failed_result(FailureKind::file_unusable, LEVEL_ERROR, MSG_INVALID_FILE))
            << path;
    }
    EXPECT_TRUE(events.taken().empty());
    EXPECT_EQ(uploads, 0);
}

}  // namespace
}  // namespace vx::flash
