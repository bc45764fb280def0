// Plays a broken service child, started like the real one ("stdin" and a working directory).
// VUQ_STANDIN_MODE says how it misbehaves:
//   boom      reads the first command, writes "boom" to its standard error and dies unanswered
//   version5  answers GetProtocolVersion with 5
//   hang      reads its commands and never answers
//   script    answers GetProtocolVersion (6) and GetLogFile itself, and every other command with
//             the next block of the file VUQ_STANDIN_SCRIPT: its lines written as they are, blocks
//             separated by a line "--" (so a block can be stray output, ReadMore chunks, ...)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = std::getenv("VUQ_STANDIN_MODE") != nullptr ? std::getenv("VUQ_STANDIN_MODE") : "";
    const std::string dir = argc > 2 ? argv[2] : ".";
    if (mode == "boom") {
        std::string first;
        std::getline(std::cin, first);
        std::fputs("boom\n", stderr);
        return 3;
    }
    const std::vector<std::string> blocks = read_blocks(std::getenv("VUQ_STANDIN_SCRIPT"));
    std::size_t next = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (mode == "hang") continue;
        if (line == "\"GetProtocolVersion\"") {
            answer(mode == "version5" ? "{\"Reply\":{\"GetProtocolVersion\":5}}\n" : "{\"Reply\":{\"GetProtocolVersion\":6}}\n");
        } else if (line == "\"GetLogFile\"") {
            answer("{\"Reply\":{\"GetLogFile\":\"" + dir + "/standin.log\"}}\n");
        } else if (next < blocks.size()) {
            answer(blocks[next++]);
        }
    }
    return 1;
}
