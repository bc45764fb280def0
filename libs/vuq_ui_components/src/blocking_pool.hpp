#pragma once
// Threads for blocking jobs (requests to a service child, report archives). A job never waits for
// a free thread: when every thread is busy a new one starts, and a thread that has had nothing to
// do for a while ends. The pool lives as long as the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vuq_ui_components::detail {

class BlockingPool {
public:
    static BlockingPool& instance();

    void spawn(std::move_only_function<void()> job);
    // Waits until no job is queued or running, at most `deadline`; false when jobs remain.
    bool wait_idle(std::chrono::milliseconds deadline);

private:
    BlockingPool() = default;
    void worker();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::size_t waiting_threads_ = 0;
    std::size_t running_jobs_ = 0;
};

}  // namespace vuq_ui_components::detail
