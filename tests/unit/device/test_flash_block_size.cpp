// A TFTP flash that asks for a larger block size, against the real tftpd-hpa
// on loopback: the file arrives whole, and its progress counts the packets
// of the block size the bootloader granted, 512 where it took no option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/flash/flash.hpp"
#include "support/recorded_events.hpp"
#include "support/tftpd_server.hpp"

namespace vx::flash {
namespace {

namespace fs = std::filesystem;
using test_support::TftpdServer;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// tftpd acknowledges a block before it writes it: the stored file may still
// grow for a moment after the upload has ended.
std::string stored_file(const fs::path& path, std::size_t size) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::file_size(path, ec) == size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(path);
}

TEST(FlashBlockSize, ProgressCountsTheBlocksTheBootloaderGranted) {
    if (!test_support::tftpd_available()) GTEST_SKIP() << "tftpd-hpa is not installed";
    const struct {
        const char* name;
        std::vector<std::string> server_options;
        std::size_t granted;
    } cases[] = {
        {"granted as asked", {}, 1428},
        {"granted less", {"--blocksize", "1024"}, 1024},
        {"option ignored", {"--refuse", "blksize"}, 512},
    };
    const fs::path dir = test_support::make_temp_dir(fs::temp_directory_path(), "vxt-blksize-");
    // Whole blocks of every size above, so that each transfer ends with an
    // empty block; and bytes that show a block out of place.
    const std::size_t size = 1428 * 1024 * 2;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
    const fs::path firmware = dir / "fw.bin";
    std::ofstream(firmware, std::ios::binary) << bytes;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TftpdServer bootloader(fs::temp_directory_path(), c.server_options);
        ::test_support::RecordedEvents events;
        FlashEnvironment env = standard_flash_environment();
        const std::uint16_t port = bootloader.port();
        env.make_tftp_client = [port](const std::string&, const tftp::TransferOptions& options) {
            return make_tftp_uploader("127.0.0.1", port, options);
        };
        FlashContext context(events, env);
        context.tftp_options.block_size = 1428;

        const flash_result result = flash_firmware(context, "127.0.0.1", firmware.string(), 1);
        ASSERT_TRUE(result.success) << result.msg;
        EXPECT_EQ(stored_file(bootloader.dir() / "fw.bin", size), bytes);

        const std::int64_t packets = static_cast<std::int64_t>(size / c.granted) + 1;
        const std::vector<FlashEvent> recorded = events.taken();
        ASSERT_GE(recorded.size(), 3u);
        EXPECT_EQ(recorded[1], FlashEvent(Notice{"Uploading firmware fw.bin with size of " +
                                                     std::to_string(size) + "B in 2049 packets",
                                                 std::nullopt}));
        EXPECT_EQ(recorded[2], FlashEvent(TransferStarted{packets, Unit::packets}));
        EXPECT_EQ(recorded.back(), FlashEvent(TransferProgress{packets, packets, Unit::packets}));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vx::flash
