/*
 * One process-wide pool of detached threads that share a job queue under a single mutex. spawn
 * queues a job and either wakes a waiting thread or starts a new one. Each worker waits on work_
 * for up to the keep-alive time and ends if nothing arrives. When nothing is left queued or
 * running, the workers notify idle_, which wait_idle waits on.
 */
#include "blocking_pool.hpp"

#include "vuq_base/panic.hpp"

#include <thread>

namespace vuq_ui_components::detail {

namespace {

// How long a thread without work stays for the next job.
constexpr auto kKeepAlive = std::chrono::seconds(10);

}  // namespace

BlockingPool& BlockingPool::instance() {
    // Never destroyed: its threads may still wait on it while the process ends.
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

void BlockingPool::spawn(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each job already queued will take one waiting thread, so a thread is woken only if one is
    // left over. With 2 waiting and 1 queued before, the size is 2 and 2 > 1, so one is woken.
    // With 1 waiting, 1 > 1 is false, so a thread is started. The size is at least 1 here, so
    // there is no underflow.
    if (waiting_threads_ > jobs_.size() - 1) {
        work_.notify_one();
        return;
    }
    // Unlocked first so that the new worker can take the mutex at once.
    lock.unlock();
    vuq_base::spawn_named_thread("blocking", [this] { worker(); }).detach();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_threads_;
        // The predicate makes this false only on a timeout with the queue still empty, and then
        // the thread ends.
        const bool has_job = work_.wait_for(lock, kKeepAlive, [this] { return !jobs_.empty(); });
        --waiting_threads_;
        if (!has_job) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted before unlocking, so wait_idle never sees an empty queue with zero running jobs
        // between the pop and the run.
        ++running_jobs_;
        lock.unlock();
        job();
        // The job and its captures are destroyed outside the lock and before the job counts as
        // finished.
        job = nullptr;
        lock.lock();
        --running_jobs_;
        if (running_jobs_ == 0 && jobs_.empty()) idle_.notify_all();
    }
}

bool BlockingPool::wait_idle(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, deadline, [this] { return running_jobs_ == 0 && jobs_.empty(); });
}

}  // namespace vuq_ui_components::detail
