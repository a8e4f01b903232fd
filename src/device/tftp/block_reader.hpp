// The firmware file as the TFTP client sends it: front to back, in blocks of
// the transfer's size, read from disk in large chunks into one buffer that
// also keeps the blocks still in flight for re-sending. The buffer never
// holds more than the file: many transfers at once each keep only their
// window and one chunk. The file is sent as long as it was when opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/unique_fd.hpp"

namespace vx::tftp {

class BlockReader {
public:
    // Opens the file and notes its size. Throws
    // std::filesystem::filesystem_error "cannot read firmware file".
    explicit BlockReader(const std::filesystem::path& path);

    // Bytes read from disk at a time.
    static constexpr std::size_t READ_CHUNK = 64 * 1024;

    // Fixes the block size and how many blocks may be in flight at once
    // (unacknowledged and so kept for re-sending). Allocates the buffer, so
    // it is called once per transfer, before the first block.
    void start(std::size_t block_size, std::size_t window);

    // Block `index` (1 is the file's first). The last block is the first one
    // shorter than the block size (empty for a file whose size is a multiple
    // of it). `index` lies after the released blocks and at most `window`
    // past them. Valid until the next call.
    std::span<const std::uint8_t> block(std::uint64_t index);

    // Blocks up to `index` are acknowledged: their bytes may go.
    void release_through(std::uint64_t index);

    // The buffer's size: the window and one chunk, or the file's size when
    // that is less.
    std::size_t buffer_size() const { return capacity_; }

private:
    void refill();
    [[noreturn]] void fail(int error) const;

    std::filesystem::path path_;
    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;  // the file's size when opened: where it ends
    std::size_t block_size_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::size_t capacity_ = 0;
    std::uint64_t chunk_offset_ = 0;  // file offset of chunk_[0]
    std::size_t len_ = 0;             // bytes of the file held from chunk_offset_
    std::uint64_t keep_offset_ = 0;   // file offset of the first block not yet released
    bool eof_ = false;
};

}  // namespace vx::tftp
