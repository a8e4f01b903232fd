#include "platform/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace vx::platform {

void UniqueFd::reset(int fd) noexcept {
    // A descriptor is released by close(2) even when it reports an error, so
    // it is never closed a second time.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    const int failed = ::close(release());
    return failed != 0 ? errno : 0;
}

}  // namespace vx::platform
