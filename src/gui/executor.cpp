#include "gui/executor.hpp"

#include <QMetaObject>

namespace vx::gui {

Executor::Executor(QObject* receiver) : receiver_(receiver), worker_([this] { work(); }) {}

Executor::~Executor() { shutdown(); }

bool Executor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void Executor::post(const QPointer<QObject>& receiver, std::function<void()> completion) {
    // The receiver lives as long as the executor, which joins this thread
    // before it goes; a deleted receiver's pending events are dropped by Qt.
    if (QObject* target = receiver.data())
        QMetaObject::invokeMethod(target, std::move(completion), Qt::QueuedConnection);
}

void Executor::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        job();
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

void Executor::stop_accepting() {
    deliver_->store(false);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

bool Executor::drained() const {
    std::lock_guard lock(mutex_);
    return stopping_ && jobs_.empty() && !busy_;
}

void Executor::shutdown() {
    stop_accepting();
    if (worker_.joinable()) worker_.join();
}

bool Executor::accepting() const {
    std::lock_guard lock(mutex_);
    return !stopping_;
}

}  // namespace vx::gui
