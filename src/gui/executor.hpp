// The window's one background worker: runs tasks one at a time, in the order
// handed in, and posts each completion to the UI thread. Completions still
// waiting when the worker is shut down (the window is closing) are dropped.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vx::gui {

// What a task ended with: its value, or the failure it raised.
template <class T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

class Executor final {
public:
    // Completions are delivered through `receiver`'s thread (the UI thread).
    explicit Executor(QObject* receiver);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Hands `task` to the worker; `done` runs on the UI thread afterwards.
    // Returns false once the worker is shut down.
    template <class T>
    bool submit(std::function<T()> task, std::function<void(TaskOutcome<T>)> done) {
        auto deliver = deliver_;
        QPointer<QObject> receiver = receiver_;
        return enqueue([task = std::move(task), done = std::move(done), deliver, receiver] {
            TaskOutcome<T> outcome;
            try {
                outcome.value.emplace(task());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            post(receiver, [done, deliver, outcome = std::move(outcome)] {
                if (deliver->load() && done) done(outcome);
            });
        });
    }

    // Takes no more tasks and drops the completions not yet delivered; the
    // tasks already handed in still run. Returns at once.
    void stop_accepting();
    // True once stop_accepting() has run and the worker has nothing left to do.
    bool drained() const;
    // stop_accepting(), then waits for every task already handed in. Runs
    // once; later calls return at once.
    void shutdown();
    bool accepting() const;

private:
    bool enqueue(std::function<void()> job);
    static void post(const QPointer<QObject>& receiver, std::function<void()> completion);
    void work();

    QPointer<QObject> receiver_;
    std::shared_ptr<std::atomic<bool>> deliver_ = std::make_shared<std::atomic<bool>>(true);
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool busy_ = false;  // a task is running
    std::thread worker_;
};

}  // namespace vx::gui
