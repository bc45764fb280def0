#pragma once
// Test support for elements whose streams block each other: one thread per stream under a
// time limit (a hang aborts the test binary instead of blocking the run). The limits are a minute:
// far beyond what a stream needs on a loaded machine, so that only a stream that hangs reaches them.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// Runs every job on a thread of its own and returns when all have finished. When they have
// not finished within `limit`, the element is hanging: the binary aborts with a message.
inline void run_streams(std::vector<std::function<void()>> jobs,
                        std::chrono::milliseconds limit = 60s) {
    std::mutex lock;
    std::condition_variable done_signal;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (auto& job : jobs) {
        threads.emplace_back([&, job = std::move(job)] {
            job();
            std::lock_guard guard(lock);
            ++done;
            done_signal.notify_all();
        });
    }
    std::unique_lock guard(lock);
    if (!done_signal.wait_for(guard, limit, [&] { return done == threads.size(); })) {
        std::fprintf(stderr, "%zu of %zu stream threads still blocked after %lld ms: hang\n",
                     threads.size() - done, threads.size(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    guard.unlock();
    for (auto& thread : threads) {
        thread.join();
    }
}

// A thread that must end within a time limit, started now and checked by `finish`.
class StreamThread {
public:
    explicit StreamThread(std::function<void()> job)
        : thread_([this, job = std::move(job)] {
              job();
              std::lock_guard guard(lock_);
              done_ = true;
              done_signal_.notify_all();
          }) {}

    ~StreamThread() { finish(); }

    // Whether the job is still running after `wait` (it is then blocked in the element).
    bool still_running_after(std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        return !done_signal_.wait_for(guard, wait, [this] { return done_; });
    }

    void finish(std::chrono::milliseconds limit = 60s) {
        if (!thread_.joinable()) {
            return;
        }
        if (still_running_after(limit)) {
            std::fprintf(stderr, "stream thread still blocked after %lld ms: hang\n",
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_signal_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace test_support
