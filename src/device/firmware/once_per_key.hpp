// A value computed once per key however many threads ask for it at once:
// the first asker computes it outside the lock, the others wait for its
// answer instead of computing it again.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>

namespace vx::firmware {

template <typename Key, typename Value>
class OncePerKey {
public:
    // The value of `key`, computed by `compute` the first time only. An
    // exception from `compute` reaches every asker of that key.
    Value get(const Key& key, const std::function<Value()>& compute) {
        std::promise<Value> promise;
        std::unique_lock lock(mutex_);
        const auto [it, first] = answers_.try_emplace(key);
        if (!first) {
            const std::shared_future<Value> answer = it->second;
            lock.unlock();
            return answer.get();
        }
        it->second = promise.get_future().share();
        lock.unlock();
        try {
            Value value = compute();
            promise.set_value(value);
            return value;
        } catch (...) {
            promise.set_exception(std::current_exception());
            throw;
        }
    }

private:
    std::mutex mutex_;
    std::map<Key, std::shared_future<Value>, std::less<>> answers_;
};

}  // namespace vx::firmware
