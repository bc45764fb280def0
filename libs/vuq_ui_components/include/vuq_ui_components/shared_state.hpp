#pragma once
// Process-wide state that several components read and are told about, and a trigger without data.
//
//   SharedState<std::vector<Item>> ITEMS;
//   ITEMS.subscribe(sender.input_sender(), [](const auto&) { return Msg{Msg::ItemsChanged{}}; });
//   ITEMS.write(std::move(items));            // replaces the whole value, then tells the subscribers
//   auto items = ITEMS.read();                // a read guard: items->size(), (*items)[0]
//
//   Trigger QUERY;
//   QUERY.subscribe([to = sender.input_sender()] { return to.send(Msg{Msg::Query{}}); });
//   QUERY.emit();
//
// A subscriber is a callback that reports whether its component still takes messages; one that
// reports false is dropped. A subscription through a sender also knows whether its component is
// still there without being called: such a subscriber is dropped once its component is gone, at
// the next write or the next subscription, whichever comes first. Callbacks run on the writer's
// (emitter's) thread while the subscriber list is locked, and may only send messages: subscribing
// or writing from inside one deadlocks. Reads may come from any thread.

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "vuq_ui_components/component.hpp"

namespace vuq_ui_components {

namespace detail {

// A subscriber with, when it has one, the way to ask whether its receiver is still there.
template <class Notify>
struct Subscription {
    Notify notify;
    std::function<bool()> alive;

    bool gone() const { return alive && !alive(); }
};

}  // namespace detail

template <class T>
class SharedState {
public:
    using Subscriber = std::function<bool(const T&)>;

    // Read access; the writer waits while it lives.
    class ReadGuard {
    public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        friend class SharedState;
        ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
        std::shared_lock<std::shared_mutex> lock_;
        const T* value_;
    };

    SharedState() = default;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    ReadGuard read() const { return ReadGuard(data_mutex_, value_); }

    // Replaces the value, then calls every subscriber with the new one.
    void write(T value) {
        std::lock_guard subscribers(subscribers_mutex_);
        T old;
        {
            std::unique_lock data(data_mutex_);
            old = std::exchange(value_, std::move(value));
        }
        // The old value goes outside the data lock; the subscribers see the new one under a read lock.
        std::shared_lock data(data_mutex_);
        std::erase_if(subscribers_, [&](const auto& subscriber) { return !subscriber.notify(value_); });
    }

    // `alive`, when given, tells whether the subscriber is still there without calling it.
    void subscribe(Subscriber subscriber, std::function<bool()> alive = {}) {
        std::lock_guard lock(subscribers_mutex_);
        std::erase_if(subscribers_, [](const auto& subscriber) { return subscriber.gone(); });
        subscribers_.push_back({std::move(subscriber), std::move(alive)});
    }

    // Every change sends `make(new value)` to `to`, as long as its component is there.
    template <class M, class Make>
    void subscribe(Sender<M> to, Make make) {
        subscribe([to, make = std::move(make)](const T& value) { return to.send(make(value)); },
                  [to] { return to.is_alive(); });
    }

    std::size_t subscriber_count() const {
        std::lock_guard lock(subscribers_mutex_);
        return subscribers_.size();
    }

private:
    mutable std::mutex subscribers_mutex_;  // taken before data_mutex_
    mutable std::shared_mutex data_mutex_;
    std::vector<detail::Subscription<Subscriber>> subscribers_;
    T value_{};
};

class Trigger {
public:
    using Subscriber = std::function<bool()>;

    Trigger() = default;
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    // Calls every subscriber.
    void emit() {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& subscriber) { return !subscriber.notify(); });
    }

    // `alive`, when given, tells whether the subscriber is still there without calling it.
    void subscribe(Subscriber subscriber, std::function<bool()> alive = {}) {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& subscriber) { return subscriber.gone(); });
        subscribers_.push_back({std::move(subscriber), std::move(alive)});
    }

    // Every emission sends `message` to `to`, as long as its component is there.
    template <class M>
    void subscribe(Sender<M> to, M message) {
        subscribe([to, message = std::move(message)] { return to.send(message); }, [to] { return to.is_alive(); });
    }

    std::size_t subscriber_count() const {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<detail::Subscription<Subscriber>> subscribers_;
};

}  // namespace vuq_ui_components
