#include "platform/datagram_socket.hpp"

#include <linux/errqueue.h>
#include <sys/time.h>

#include <array>
#include <cerrno>

#include "platform/internal/sockaddr.hpp"

namespace vx::platform {

using internal::from_sockaddr;
using internal::to_sockaddr;

DatagramSocket::DatagramSocket(std::string_view what_fails) : fd_(internal::open_udp_socket(what_fails)) {
    const int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

int DatagramSocket::send_to(std::span<const std::uint8_t> datagram, const SocketAddress& to) noexcept {
    const sockaddr_in addr = to_sockaddr(to);
    if (::sendto(fd_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                 sizeof addr) >= 0)
        return 0;
    return errno;
}

DatagramSocket::Received DatagramSocket::receive_from(std::span<std::uint8_t> buffer,
                                                      std::chrono::microseconds wait) noexcept {
    set_receive_wait(wait);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return Received{0, {}, errno};
    return Received{static_cast<std::size_t>(got), from_sockaddr(from), 0};
}

// The wait is a socket option, changed only when the wait needed differs
// from it by more than an eighth, so that a caller waiting about as long
// for every block (the fast path) costs no extra system call.
void DatagramSocket::set_receive_wait(std::chrono::microseconds wanted) noexcept {
    if (wanted.count() < 1) wanted = std::chrono::microseconds(1);
    // Waiting a little short is harmless (the caller comes back for the
    // rest); waiting an eighth too long is the price of no call.
    const auto diff = wanted > receive_wait_ ? wanted - receive_wait_ : receive_wait_ - wanted;
    if (receive_wait_.count() > 0 && diff <= receive_wait_ / 8) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wanted.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(wanted.count() % 1'000'000);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    receive_wait_ = wanted;
}

void DatagramSocket::drain_errors(const std::function<void(const SocketAddress& destination)>& concerned) {
    for (;;) {
        sockaddr_in offender{};
        std::array<char, 512> control{};
        std::uint8_t scratch[64];
        iovec iov{scratch, sizeof scratch};
        msghdr msg{};
        msg.msg_name = &offender;
        msg.msg_namelen = sizeof offender;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        if (::recvmsg(fd_.get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
        if (msg.msg_namelen >= sizeof offender) concerned(from_sockaddr(offender));
    }
}

}  // namespace vx::platform
