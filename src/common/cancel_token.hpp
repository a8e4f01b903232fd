// A stop request handed to one run from another thread, in two strengths.
//
// cancel(): the run stops at its next safe point and ends with its cancel
// result; work already under way is allowed to finish. interrupt(): the run
// stops at once; a transfer in flight is abandoned (with InterruptedError),
// and the peer is told where the protocol allows it. An interrupt is also a
// cancel, so a run that checks only for cancels still stops.
#pragma once

#include <atomic>

namespace vx {

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    void interrupt() {
        cancelled_.store(true, std::memory_order_release);
        interrupted_.store(true, std::memory_order_release);
    }

    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> interrupted_{false};
};

}  // namespace vx
