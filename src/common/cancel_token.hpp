// A stop request handed to one run from another thread, in two strengths.
//
// cancel(): the run stops at its next safe point and ends with its cancel
// result; work already under way is allowed to finish. interrupt(): the run
// stops at once; a transfer in flight is abandoned (with InterruptedError),
// and the peer is told where the protocol allows it. An interrupt is also a
// cancel, so a run that checks only for cancels still stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx {

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    void interrupt() {
        {
            std::lock_guard lock(mutex_);
            cancelled_.store(true, std::memory_order_release);
            interrupted_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }

    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

    // Waits `time`, or less when an interrupt comes meanwhile; true when
    // interrupted.
    template <class Rep, class Period>
    bool wait_for_interrupt(std::chrono::duration<Rep, Period> time) const {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, time, [this] { return interrupted(); });
    }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> interrupted_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
};

}  // namespace vx
