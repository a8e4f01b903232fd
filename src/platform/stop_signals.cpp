#include "platform/stop_signals.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vx::platform {

namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    listener_ = std::thread([this] { listen(); });
}

StopSignals::~StopSignals() {
    done_ = true;
    listener_.join();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::listen() {
    const sigset_t set = stop_set();
    // A short wait in a loop lets the owner end the listener without a
    // signal of its own; the wait's length affects only how soon it ends.
    const timespec slice{0, 100'000'000};
    int count = 0;
    while (!done_) {
        if (::sigtimedwait(&set, nullptr, &slice) > 0) on_signal_(++count);
    }
}

}  // namespace vx::platform
