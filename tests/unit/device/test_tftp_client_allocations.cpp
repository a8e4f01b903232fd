// The TFTP client allocates nothing per block: an upload of ten times as
// many blocks makes exactly as many allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>

#include "device/tftp/client.hpp"
#include "support/tftpd_server.hpp"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vx::tftp {
namespace {

namespace fs = std::filesystem;

std::size_t allocations_for_upload(const test_support::TftpdServer& server, const fs::path& dir, std::size_t size) {
    const fs::path file = dir / ("a" + std::to_string(size));
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    Client c("127.0.0.1", server.port());
    allocations = 0;
    counting = true;
    c.upload("alloc.bin", file);
    counting = false;
    EXPECT_EQ(c.stats().blocks, size / BLOCK_SIZE + 1);
    return allocations;
}

TEST(TftpClientAllocations, DoNotGrowWithTheNumberOfBlocks) {
    if (!test_support::tftpd_available()) GTEST_SKIP() << "tftpd-hpa is not installed";
    const fs::path dir = test_support::make_temp_dir(fs::temp_directory_path(), "vxt-alloc-");
    test_support::TftpdServer server;
    const std::size_t small = allocations_for_upload(server, dir, 100 * 512);
    const std::size_t large = allocations_for_upload(server, dir, 1000 * 512);
    fs::remove_all(dir);
    EXPECT_EQ(small, large);
    EXPECT_GT(small, 0u);  // the counter does see the client's own set-up
}

}  // namespace
}  // namespace vx::tftp
