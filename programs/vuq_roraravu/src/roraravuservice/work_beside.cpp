/*
 * Runs work in a private service child on a detached thread, so that no caller waits for it.
 * run_beside wraps a RoraravuService in a Work, lists it in a process-wide registry and starts the
 * thread. The thread takes the token, runs the requests and then Exit, waits for the child, drops
 * whatever is left, removes the leftovers if needed, leaves the registry and signals done.
 * end_work_beside marks each unfinished Work as ended from outside and drops its child, so that
 * its requests fail. It then waits for every Work's signal until one shared deadline. Each Work's
 * mutex guards done, ended_from_outside and folder.
 */
#include "roraravuservice/work_beside.hpp"

#include "roraravuservice/requests.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vuq_roraravu::roraravuservice {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::roraravuservice";
// How long the child may take to end after its Exit.
constexpr auto kExitLimit = std::chrono::seconds(10);

struct Work {
    // True gives the child its own process group, so dropping it also ends what it started.
    explicit Work(std::string working_dir) : service(std::move(working_dir), true) {}

    RoraravuService service;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ended_from_outside = false;
    std::filesystem::path folder;  // the child's working directory, once it runs
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Work>> works;
};

Registry& registry() {
    // Never deleted, so a work thread that is still running late in process exit can still lock
    // and erase from the registry.
    static Registry* instance = new Registry();
    return *instance;
}

void run(const std::shared_ptr<Work>& work, Limit limit,
         const std::function<vuq_base::Result<void>(RoraravuProcessIO&, Limit)>& requests) {
    const std::string& name = work->service.working_dir();
    auto reply = with_service(work->service, limit, [&](RoraravuProcessIO& io, Limit each) -> vuq_base::Result<void> {
        {
            // The end of the run came while the child started: it is ended below, unasked.
            std::lock_guard lock(work->mutex);
            // Checked only once the token is held: if end_work_beside ran while the child was
            // starting, no request is sent and the drop after the reply ends the child.
            if (work->ended_from_outside) return vuq_base::fail("Ended at the end of the run");
        }
        auto done = requests(io, each);
        // Exit is sent only after every request succeeded; the first error is what the work
        // reports.
        if (done) done = exit(io, each);
        return done;
    });
    reply.visit(vuq_ui_components::Overloaded{
        [&](Reply<vuq_base::Result<void>>::Answered& answered) {
            {
                std::lock_guard lock(work->mutex);
                // The folder is known only when the child started; on Busy or NotStarted it stays
                // empty, so no leftovers are removed.
                work->folder = answered.log_file.parent_path();
            }
            if (!answered.cmd) {
                VUQ_WARN(kTarget, "The work of subprocess {} ({}) did not finish: {}", roraravuprocess::kServiceName,
                         name, answered.cmd.error().full_text());
                return;
            }
            // An error and a still-running child are both logged as killed; the drop_process below
            // does the killing.
            auto ended = work->service.wait_process(kExitLimit);
            if (!ended || !*ended) {
                VUQ_WARN(kTarget, "Subprocess {} ({}) did not end after its Exit: killed", roraravuprocess::kServiceName,
                         name);
            }
        },
        [&](Reply<vuq_base::Result<void>>::Busy&) {},
        [&](Reply<vuq_base::Result<void>>::NotStarted& failed) {
            VUQ_WARN(kTarget, "Cannot start subprocess {} ({}): {}", roraravuprocess::kServiceName, name,
                     failed.error.full_text());
        },
    });
    // Whatever is left of the child goes now.
    work->service.drop_process();
}

}  // namespace

void run_beside(std::string working_dir, Limit limit,
                std::function<vuq_base::Result<void>(RoraravuProcessIO&, Limit)> requests,
                std::vector<std::string> leftovers) {
    auto work = std::make_shared<Work>(std::move(working_dir));
    {
        std::lock_guard lock(registry().mutex);
        registry().works.push_back(work);
    }
    vuq_base::spawn_named_thread("work-beside", [work, limit, requests = std::move(requests),
                                                 leftovers = std::move(leftovers)] {
        run(work, limit, requests);
        std::filesystem::path folder;
        bool ended_from_outside = false;
        {
            std::lock_guard lock(work->mutex);
            folder = work->folder;
            ended_from_outside = work->ended_from_outside;
        }
        // Leftovers go only when the run's end cut the work short and the child had a folder; the
        // error_code makes a file already gone harmless.
        if (ended_from_outside && !folder.empty()) {
            for (const auto& name : leftovers) {
                std::error_code ignored;
                std::filesystem::remove(folder / name, ignored);
            }
        }
        {
            std::lock_guard lock(registry().mutex);
            // The Work leaves the registry before done is set, so work_beside_count has dropped by
            // the time a waiter wakes.
            std::erase(registry().works, work);
        }
        std::lock_guard lock(work->mutex);
        work->done = true;
        work->finished.notify_all();
    }).detach();
}

void end_work_beside(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Work>> works;
    {
        std::lock_guard lock(registry().mutex);
        // A copy, so the registry lock is not held while children are dropped and waited for, and
        // work threads can erase themselves meanwhile.
        works = registry().works;
    }
    // One deadline for all works: with a limit of 2 s, the whole call waits about 2 s at most, not
    // 2 s per work.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (const auto& work : works) {
        {
            std::lock_guard lock(work->mutex);
            if (work->done) continue;
            work->ended_from_outside = true;
        }
        VUQ_INFO(kTarget, "Subprocess {} ({}) is still at work at the end of the run: ended",
                 roraravuprocess::kServiceName, work->service.working_dir());
        // Its requests fail at once, and the work winds up.
        work->service.drop_process();
    }
    for (const auto& work : works) {
        std::unique_lock lock(work->mutex);
        // The predicate covers a done that was set before the wait began; a Work skipped above
        // returns here at once.
        if (!work->finished.wait_until(lock, end, [&] { return work->done; })) {
            VUQ_WARN(kTarget, "The work of subprocess {} ({}) did not wind up within {} ms",
                     roraravuprocess::kServiceName, work->service.working_dir(), limit.count());
        }
    }
}

std::size_t work_beside_count() {
    std::lock_guard lock(registry().mutex);
    return registry().works.size();
}

}  // namespace vuq_roraravu::roraravuservice
