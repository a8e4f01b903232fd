// Ctrl-C and SIGTERM delivered to a thread of their own instead of
// interrupting whatever runs: while a StopSignals lives, each such signal
// calls `on_signal` with how many have come so far (1 for the first).
//
// Create it before any other thread starts: the signals are blocked in the
// creating thread, and threads started later inherit that.
#pragma once

#include <atomic>
#include <functional>
#include <signal.h>
#include <thread>

namespace vx::platform {

class StopSignals {
public:
    explicit StopSignals(std::function<void(int count)> on_signal);
    ~StopSignals();  // stops listening; the previous signal mask returns
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void listen();

    std::function<void(int)> on_signal_;
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::thread listener_;
};

}  // namespace vx::platform
