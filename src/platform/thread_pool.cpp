/*
 * Runs queued jobs on worker threads that share one mutex-guarded deque. enqueue adds a job and
 * wakes one worker, and the destructor sets closing_ and wakes all of them.
 */
#include "platform/thread_pool.hpp"

namespace vx::platform {

ThreadPool::ThreadPool(std::size_t workers) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            // closing_ ends a worker only once the queue is empty, so jobs queued before
            // destruction are still run.
            if (jobs_.empty()) return;  // closing, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace vx::platform
