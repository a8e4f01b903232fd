// The one owner of a file descriptor: closes it when it goes, moves but never
// copies, so a descriptor is closed exactly once.
#pragma once

#include <utility>

namespace vx::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (a failing close is not reported) and takes
    // `fd` in its place.
    void reset(int fd = -1) noexcept;

    // Closes the descriptor now and says how that went: 0, or the errno of a
    // failing close(2). For a written file, whose last write error may only
    // show here. The owner is empty afterwards either way.
    int close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace vx::platform
