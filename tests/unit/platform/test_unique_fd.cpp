// The descriptor owner closes exactly once, and every errno a socket call
// can report lands in the failure kind its callers expect.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/errors.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace vx::platform {
namespace {

// F_GETFD fails on a number that names no open descriptor, so this tells open from closed without
// changing anything.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, MoveLeavesTheSourceEmptyAndTheDescriptorIsClosedOnce) {
    int raw = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = first.get();
        ASSERT_TRUE(first.valid());

        UniqueFd second(std::move(first));
        // The moved-from owner is empty, so its destructor leaves raw alone.
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);

        UniqueFd third;
        // Move assignment into an empty owner takes the descriptor over the same way.
        third = std::move(second);
        EXPECT_FALSE(second.valid());
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    // Leaving the scope, the owner still holding raw closes it.
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, CloseReportsTheFailureOfCloseAndLeavesTheOwnerEmpty) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int raw = fd.get();
    // close() returns 0 on success and empties the owner.
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(is_open(raw));

    // A number far above any descriptor the process has: close(2) fails,
    // and says so.
    UniqueFd never_opened(1 << 20);
    // Here close(2) fails: the call returns its errno, EBADF, and the owner is empty all the same.
    EXPECT_EQ(never_opened.close(), EBADF);
    EXPECT_FALSE(never_opened.valid());
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverWithoutClosingIt) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // release() returns the number and empties the owner, so the caller must close it.
    const int raw = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(is_open(raw));
    ::close(raw);
}

enum class Kind { socket, connection };

// ConnectionError is caught first, so a thrown ConnectionError reports as connection even if it is
// also a SocketError.
Kind kind_thrown_for(int error) {
    try {
        throw_socket_failure(error, "what");
    } catch (const ConnectionError&) {
        return Kind::connection;
    } catch (const SocketError&) {
        return Kind::socket;
    }
}

// Errors of the peer or the network path count as connection; local ones, such as an address in
// use, no permission, or no descriptors or buffers, count as socket; is_connection_errno must
// agree with the thrown type.
TEST(OsError, ErrnoToFailureKind) {
    const struct {
        int error;
        Kind kind;
    } cases[] = {
        {ECONNREFUSED, Kind::connection}, {ECONNRESET, Kind::connection}, {ECONNABORTED, Kind::connection},
        {EPIPE, Kind::connection},        {EHOSTUNREACH, Kind::connection}, {ENETUNREACH, Kind::connection},
        {EHOSTDOWN, Kind::connection},    {ENETDOWN, Kind::connection},   {EADDRINUSE, Kind::socket},
        {EACCES, Kind::socket},           {EMFILE, Kind::socket},         {ENOBUFS, Kind::socket},
        {EINVAL, Kind::socket},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_thrown_for(c.error), c.kind) << std::strerror(c.error);
        EXPECT_EQ(is_connection_errno(c.error), c.kind == Kind::connection) << std::strerror(c.error);
    }
}

TEST(OsError, TextIsWhatFollowedByTheSystemsText) {
    EXPECT_EQ(errno_text(ECONNREFUSED), "Connection refused");
    // os_error_text joins the caller's text and the system's text with ": ".
    EXPECT_EQ(os_error_text("sendto 10.0.0.1:69", ECONNREFUSED), "sendto 10.0.0.1:69: Connection refused");
    try {
        throw_socket_failure(EADDRINUSE, os_error_text("bind 127.0.0.1:1", EADDRINUSE));
    } catch (const SocketError& e) {
        EXPECT_STREQ(e.what(), "bind 127.0.0.1:1: Address already in use");
    }
}

}  // namespace
}  // namespace vx::platform
