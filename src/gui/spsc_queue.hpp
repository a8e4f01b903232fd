// An unbounded first-in first-out queue for exactly one producer thread and
// one consumer thread, without locks.
//
// A flash puts its events while the window's UI thread takes
// them; neither side may ever block the other, and the producer must never
// fail for lack of room. A singly linked list with a dummy head does this:
// the producer only touches the tail, the consumer only the head, and the
// one link between them is published with release/acquire ordering.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vx::gui {

template <typename T>
class SpscQueue {
public:
    SpscQueue() : head_(new Node), tail_(head_) {}
    ~SpscQueue() {
        while (head_ != nullptr) {
            Node* next = head_->next.load(std::memory_order_relaxed);
            delete head_;
            head_ = next;
        }
    }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer side. Never blocks; fails only when memory runs out.
    void put(T value) {
        Node* fresh = new Node;
        fresh->value.emplace(std::move(value));
        tail_->next.store(fresh, std::memory_order_release);
        tail_ = fresh;
    }

    // Consumer side: the oldest message, or nothing when the queue is empty.
    std::optional<T> take() {
        Node* next = head_->next.load(std::memory_order_acquire);
        if (next == nullptr) return std::nullopt;
        std::optional<T> out = std::move(next->value);
        next->value.reset();
        delete head_;
        head_ = next;  // `next` becomes the new dummy
        return out;
    }

    // Consumer side.
    bool empty() const { return head_->next.load(std::memory_order_acquire) == nullptr; }

private:
    struct Node {
        std::optional<T> value;
        std::atomic<Node*> next{nullptr};
    };
    Node* head_;  // consumer-owned dummy; its successor is the oldest message
    Node* tail_;  // producer-owned last node
};

}  // namespace vx::gui
