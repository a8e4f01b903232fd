// The firmware file as the TFTP client sends it: front to back, in 512-byte
// blocks, read from disk in large chunks into one buffer.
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
    // Opens the file. Throws std::filesystem::filesystem_error
    // "cannot read firmware file".
    explicit BlockReader(const std::filesystem::path& path);

    // The next block; the last block is the first one shorter than 512
    // bytes (empty for a file whose size is a multiple of 512). Valid until
    // the next call.
    std::span<const std::uint8_t> next();

private:
    void refill();
    [[noreturn]] void fail(int error) const;

    std::filesystem::path path_;
    platform::UniqueFd fd_;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace vx::tftp
