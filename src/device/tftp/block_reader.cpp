#include "device/tftp/block_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vx::tftp {

BlockReader::BlockReader(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_.valid()) fail(errno);
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) fail(errno);
    size_ = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void BlockReader::start(std::size_t block_size, std::size_t window) {
    block_size_ = block_size;
    // Room for a whole window kept for re-sending plus a large read, so a
    // refill never moves more than the window and always reads a chunk; or
    // room for the whole file, which then is read once.
    capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(block_size * window + READ_CHUNK, size_));
    chunk_.reset(new std::uint8_t[std::max<std::size_t>(capacity_, 1)]);
}

std::span<const std::uint8_t> BlockReader::block(std::uint64_t index) {
    const std::uint64_t offset = (index - 1) * block_size_;
    if (offset + block_size_ > chunk_offset_ + len_ && !eof_) refill();
    const std::uint64_t held_end = chunk_offset_ + len_;
    const std::size_t n = offset >= held_end ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, held_end - offset));
    return {chunk_.get() + (offset - chunk_offset_), n};
}

void BlockReader::release_through(std::uint64_t index) { keep_offset_ = std::max(keep_offset_, index * block_size_); }

void BlockReader::refill() {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep_offset_ - chunk_offset_, len_));
    std::memmove(chunk_.get(), chunk_.get() + drop, len_ - drop);
    chunk_offset_ += drop;
    len_ -= drop;
    while (len_ < capacity_ && !eof_) {
        // Never past the size the file had when opened: what is sent is the
        // file the packet count was made for, even should it grow meanwhile.
        const std::uint64_t left = size_ - (chunk_offset_ + len_);
        const ssize_t got = ::read(fd_.get(), chunk_.get() + len_,
                                   static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - len_, left)));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        len_ += static_cast<std::size_t>(got);
        if (got == 0 || chunk_offset_ + len_ == size_) eof_ = true;
    }
    if (chunk_offset_ + len_ >= size_) eof_ = true;
}

void BlockReader::fail(int error) const {
    throw std::filesystem::filesystem_error("cannot read firmware file", path_,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace vx::tftp
