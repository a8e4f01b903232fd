#include "device/tftp/block_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "device/tftp/packet.hpp"

namespace vx::tftp {
namespace {

// Large sequential reads: one system call per 512 blocks.
constexpr std::size_t kReadChunk = 256 * 1024;

}  // namespace

BlockReader::BlockReader(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), chunk_(new std::uint8_t[kReadChunk]) {
    if (!fd_.valid()) fail(errno);
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::span<const std::uint8_t> BlockReader::next() {
    if (len_ - pos_ < BLOCK_SIZE && !eof_) refill();
    const std::size_t n = std::min(BLOCK_SIZE, len_ - pos_);
    std::span<const std::uint8_t> block(chunk_.get() + pos_, n);
    pos_ += n;
    return block;
}

void BlockReader::refill() {
    std::memmove(chunk_.get(), chunk_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    while (len_ < kReadChunk && !eof_) {
        const ssize_t got = ::read(fd_.get(), chunk_.get() + len_, kReadChunk - len_);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) eof_ = true;
        len_ += static_cast<std::size_t>(got);
    }
}

void BlockReader::fail(int error) const {
    throw std::filesystem::filesystem_error("cannot read firmware file", path_,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace vx::tftp
