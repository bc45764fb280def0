// Plays a broken service child, started like the real one ("stdin" and a working directory).
// VUQ_STANDIN_MODE says how it misbehaves:
//   boom      reads the first command, writes "boom" to its standard error and dies unanswered
//   version5  answers GetProtocolVersion with 5
//   hang      reads its commands and never answers
//   script    answers GetProtocolVersion (6) and GetLogFile itself, and every other command with
//             the next block of the file VUQ_STANDIN_SCRIPT: its lines written as they are, blocks
//             separated by a line "--" (so a block can be stray output, ReadMore chunks, ...);
//             like the real service it ends after it has answered Exit
//   slow      runs the real service VUQ_STANDIN_BEHIND with the same arguments and passes every
//             command on at once, but holds each reply back for as many milliseconds as the file
//             VUQ_STANDIN_DELAY_FILE says when the reply comes (no file: no delay); a text after the
//             number limits that to replies that start with it; it ends when the real service does.
//             While it holds a reply back, the file "<VUQ_STANDIN_DELAY_FILE>.held.<its pid>" holds
//             that reply, so a test can tell that a request waits on the late service
// When VUQ_STANDIN_RECORD names a file, every command line read in the other modes is appended to it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void answer(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> read_blocks(const char* path) {
    std::vector<std::string> blocks(1);
    std::ifstream in(path != nullptr ? path : "", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "--") {
            blocks.emplace_back();
        } else {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// The delay the file names now for a reply that starts with `reply`, in milliseconds.
long delay_ms(const char* file, const std::string& reply) {
    if (file == nullptr) return 0;
    std::ifstream in(file);
    long ms = 0;
    in >> ms;
    std::string only;
    std::getline(in >> std::ws, only);
    if (!only.empty() && reply.rfind(only, 0) != 0) return 0;
    return ms > 0 ? ms : 0;
}

// Holds `reply` back for `ms` milliseconds, naming it in "<delay file>.held.<pid>" meanwhile.
void hold_back(const char* delay_file, const std::string& reply, long ms) {
    const std::string held = std::string(delay_file) + ".held." + std::to_string(::getpid());
    // Written whole under another name first: a reader never sees half a reply.
    std::ofstream(held + ".new", std::ios::binary) << reply;
    std::rename((held + ".new").c_str(), held.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::remove(held.c_str());
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The real service behind pipes; replies held back by the delay of the moment.
int run_slow(char** argv) {
    const char* behind = std::getenv("VUQ_STANDIN_BEHIND");
    const char* delay_file = std::getenv("VUQ_STANDIN_DELAY_FILE");
    if (behind == nullptr) return 2;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    argv[0] = const_cast<char*>(behind);
    pid_t pid = 0;
    if (::posix_spawn(&pid, behind, &actions, nullptr, argv, environ) != 0) return 2;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);

    // Replies: a line that starts one is held back; the chunk lines of a ReadMore follow it at once.
    std::thread replies([fd = out[0], delay_file] {
        FILE* from = ::fdopen(fd, "r");
        char* line = nullptr;
        std::size_t size = 0;
        long chunks = 0;
        while (::getline(&line, &size, from) > 0) {
            const std::string text(line);
            if (chunks > 0) {
                --chunks;
            } else {
                if (const long ms = delay_ms(delay_file, text); ms > 0) hold_back(delay_file, text, ms);
                if (text.rfind("{\"ReadMore\":", 0) == 0) chunks = std::strtol(text.c_str() + 12, nullptr, 10);
            }
            write_all(1, text);
        }
        std::free(line);
        // The real service has gone: so does its stand-in.
        std::_Exit(1);
    });
    replies.detach();
    std::string command;
    while (std::getline(std::cin, command)) write_all(in[1], command + "\n");
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = std::getenv("VUQ_STANDIN_MODE") != nullptr ? std::getenv("VUQ_STANDIN_MODE") : "";
    const std::string dir = argc > 2 ? argv[2] : ".";
    if (mode == "slow") return run_slow(argv);
    if (mode == "boom") {
        std::string first;
        std::getline(std::cin, first);
        std::fputs("boom\n", stderr);
        return 3;
    }
    const std::vector<std::string> blocks = read_blocks(std::getenv("VUQ_STANDIN_SCRIPT"));
    std::size_t next = 0;
    const char* record = std::getenv("VUQ_STANDIN_RECORD");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record != nullptr) std::ofstream(record, std::ios::app) << line << "\n";
        if (mode == "hang") continue;
        if (line == "\"GetProtocolVersion\"") {
            answer(mode == "version5" ? "{\"Reply\":{\"GetProtocolVersion\":5}}\n" : "{\"Reply\":{\"GetProtocolVersion\":6}}\n");
        } else if (line == "\"GetLogFile\"") {
            answer("{\"Reply\":{\"GetLogFile\":\"" + dir + "/standin.log\"}}\n");
        } else if (next < blocks.size()) {
            answer(blocks[next++]);
            if (line == "\"Exit\"") return 0;
        }
    }
    return 1;
}
