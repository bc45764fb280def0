#pragma once
// The front end's clients of service children. A component never talks to a child directly: it
// takes the right to talk (the ProcessUniqueToken, which carries the child's conversation end)
// from a RoraravuService, runs its requests in a background job, and gives the token back.
//
//   auto taken = roraravuservice::lock_shared_service()->take_process_io();
//   if (!taken) show the error;                 // the child could not be started
//   else if (!*taken) nothing: another job holds the token;
//   else sender.spawn_command([token = std::move(**taken)]() mutable {
//       auto result = roraravuservice::load_configuration(token.process_io);
//       return UIModelCmd{..., std::move(token)};
//   });
//   // in update_cmd, first of all:
//   roraravuservice::lock_shared_service()->return_process_io(std::move(token));
//
// A take starts the child when there is none (checking protocol version 6 and asking for its log
// file), checks that a waiting child still answers, and starts a new one once when it does not.
// The test dialog and the probe steps own private instances with their own working directories.
// Log target "vuq_roraravu::roraravuservice".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "roraravuprocess/roraravuprocess.hpp"
#include "vuq_base/debug_text.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu::roraravuservice {

inline constexpr std::uint32_t PROTOCOL_VERSION = 6;

// The right to talk to one child, with that child's log file.
struct ProcessUniqueToken {
    roraravuprocess::RoraravuProcessIO process_io;
    std::filesystem::path log_file;
};
vuq_base::DebugNode debug_node(const ProcessUniqueToken& token);

class RoraravuService {
public:
    // "background_service" for the shared instance; "test_recording", "probe_source", ... for
    // private ones. Nothing starts before the first take.
    explicit RoraravuService(std::string working_dir);
    RoraravuService(RoraravuService&&) noexcept = default;
    RoraravuService& operator=(RoraravuService&&) noexcept = default;
    // The token at home goes first (the child sees its input close), then the child is killed and
    // reaped.
    ~RoraravuService();

    // An error (the child could not be started), no token (it is lent out), or the token.
    vuq_base::Result<std::optional<ProcessUniqueToken>> take_process_io();
    // Every taken token comes back here; one of a child this instance no longer runs is dropped.
    void return_process_io(ProcessUniqueToken token);
    // Ends the child (kill and reap); a token at home stays and is replaced at the next start.
    void drop_process();
    // Waits at most `limit` for the child to end by itself (after Exit), reaps it and lets it go;
    // none when it is still running (it stays).
    vuq_base::Result<std::optional<roraravuprocess::ExitStatus>> wait_process(std::chrono::milliseconds limit);
    // Ends the run's child gently: Exit when the token is at home, then its input closes; a child
    // still there after `limit` is killed, and that is logged.
    void shutdown(std::chrono::milliseconds limit);

    const std::string& working_dir() const { return working_dir_; }
    // The process id of the running child, if any.
    std::optional<std::uint32_t> child_pid() const;

private:
    vuq_base::Result<void> start_if_needed();

    std::optional<ProcessUniqueToken> token_;
    std::optional<roraravuprocess::RoraravuProcess> process_;
    std::string working_dir_;
};

// The shared instance of the whole front end, locked while the value lives: held only to take or
// give back the token, never while a job's requests run.
class SharedServiceLock {
public:
    RoraravuService& operator*() const { return *service_; }
    RoraravuService* operator->() const { return service_; }

private:
    friend SharedServiceLock lock_shared_service();
    friend std::optional<SharedServiceLock> try_lock_shared_service();
    SharedServiceLock(std::unique_lock<std::mutex> lock, RoraravuService* service)
        : lock_(std::move(lock)), service_(service) {}
    std::unique_lock<std::mutex> lock_;
    RoraravuService* service_;
};

// Waits for the lock (created with "background_service" on first use).
SharedServiceLock lock_shared_service();
// None when another thread holds the lock.
std::optional<SharedServiceLock> try_lock_shared_service();

} // namespace vuq_roraravu::roraravuservice
