// The file as the TFTP client reads it: blocks of any size in order, a
// buffer no larger than the window plus one read or the file itself, and
// the file as long as it was when opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/tftp/block_reader.hpp"
#include "support/tftpd_server.hpp"

namespace vx::tftp {
namespace {

namespace fs = std::filesystem;

class BlockReading : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir(fs::temp_directory_path(), "vxt-blocks-"); }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file_of(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        const fs::path path = dir_ / ("f" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read_all(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// Sends the file as the client does with a full window each time: every
// block of the window is asked for before the oldest is released.
std::string blocks_of(BlockReader& reader, std::size_t block_size, std::size_t window) {
    std::string sent;
    for (std::uint64_t index = 1;; ++index) {
        for (std::uint64_t ahead = index; ahead < index + window; ++ahead)
            if (reader.block(ahead).size() < block_size) break;
        const auto block = reader.block(index);
        sent.append(reinterpret_cast<const char*>(block.data()), block.size());
        reader.release_through(index);
        if (block.size() < block_size) return sent;
    }
}

TEST_F(BlockReading, BuffersTheWindowAndOneReadOrTheWholeFileWhenThatIsLess) {
    const struct {
        std::size_t file_size, block_size, window, buffer;
    } cases[] = {
        {1 << 20, 512, 1, 512 + BlockReader::READ_CHUNK},
        {1 << 20, 1428, 64, 1428 * 64 + BlockReader::READ_CHUNK},
        {1 << 20, 65464, 64, 1 << 20},  // the window alone would be four times the file
        {1000, 512, 1, 1000},
        {0, 512, 1, 0},
        {3 * 65464, 65464, 4, 3 * 65464},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.file_size) + " in " + std::to_string(c.block_size) + " x " +
                     std::to_string(c.window));
        const fs::path path = file_of(c.file_size);
        BlockReader reader(path);
        reader.start(c.block_size, c.window);
        EXPECT_EQ(reader.buffer_size(), c.buffer);
        EXPECT_EQ(blocks_of(reader, c.block_size, c.window), read_all(path));
    }
}

TEST_F(BlockReading, AFileThatGrowsMeanwhileIsSentAsLongAsItWasWhenOpened) {
    const fs::path path = file_of(1000);
    const std::string opened = read_all(path);
    BlockReader reader(path);
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'z');
    reader.start(512, 1);
    EXPECT_EQ(blocks_of(reader, 512, 1), opened);
}

}  // namespace
}  // namespace vx::tftp
