// The TFTP client allocates nothing per block, whatever the block size and
// the window: an upload of ten times as many blocks makes exactly as many
// allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>

#include "device/tftp/client.hpp"
#include "support/tftpd_server.hpp"

namespace {

// Each thread has its own flag, so allocations made on any thread other than the one running the
// upload are never counted.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

// Replaces the global allocator for the whole test program so that every allocation made while
// counting is on can be counted.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    // A zero-byte request is rounded up to one byte because operator new must return a unique
    // non-null pointer, which malloc(0) need not give.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The plain and sized forms of delete both release through free, to match the malloc in operator
// new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vx::tftp {
namespace {

namespace fs = std::filesystem;

std::size_t allocations_for_upload(std::uint16_t port, const TransferOptions& asked, const fs::path& dir,
                                   std::size_t blocks) {
    const std::size_t block_size = asked.block_size.value_or(BLOCK_SIZE);
    // The name carries the block count, so the 100-block and 1000-block files in one directory
    // stay apart, as "a100" and "a1000".
    const fs::path file = dir / ("a" + std::to_string(blocks));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the upload reads it; 100 blocks of 8 bytes give an 800-byte file.
    std::ofstream(file, std::ios::binary) << std::string(blocks * block_size, 'x');
    Client c("127.0.0.1", port, {}, asked);
    // Counting starts only after the client is built, so only the work done inside upload is
    // measured.
    allocations = 0;
    counting = true;
    c.upload("alloc.bin", file);
    counting = false;
    // This checks that the device granted the size that was asked for, so the count really
    // reflects blocks of that size.
    EXPECT_EQ(c.stats().granted.block_size, block_size);
    // A file that is an exact multiple of the block size ends with an empty block, so 100 full
    // blocks travel as 101.
    EXPECT_EQ(c.stats().blocks, blocks + 1);
    return allocations;
}

struct AllocationCase {
    const char* name;
    TransferOptions asked;
};

// Equal counts for 100 and 1000 blocks mean that no allocation happens per block.
void expect_flat(std::uint16_t port, const AllocationCase& k) {
    const fs::path dir = test_support::make_temp_dir(fs::temp_directory_path(), "vxt-alloc-");
    const std::size_t small = allocations_for_upload(port, k.asked, dir, 100);
    const std::size_t large = allocations_for_upload(port, k.asked, dir, 1000);
    fs::remove_all(dir);
    EXPECT_EQ(small, large) << k.name;
    EXPECT_GT(small, 0u) << k.name;  // the counter does see the client's own set-up
}

TEST(TftpClientAllocations, DoNotGrowWithTheNumberOfBlocks) {
    if (!test_support::tftpd_available()) GTEST_SKIP() << "tftpd-hpa is not installed";
    test_support::TftpdServer server;
    // The cases are the default size, 1428, and 8, which is the smallest block size the options
    // accept.
    for (const auto& k : {AllocationCase{"no options", {}}, AllocationCase{"blocks of 1428", {1428, {}}},
                          AllocationCase{"blocks of 8", {8, {}}}})
        expect_flat(server.port(), k);
}

// The windowed case needs the atftpd peer and is skipped when no copy of it can be found.
TEST(TftpClientAllocations, DoNotGrowWithTheNumberOfWindows) {
    const auto program = test_support::atftpd_program();
    if (!program) GTEST_SKIP() << "atftpd is not unpacked (tools/fetch-peers.sh) and VX_ATFTPD names no copy";
    test_support::AtftpdServer server(*program);
    expect_flat(server.port(), {"window of 8 blocks of 1428", {1428, 8}});
}

}  // namespace
}  // namespace vx::tftp
