#pragma once
// Helpers of the run-support tests: temporary folders, file contents and checks that run inside
// a forked child (the identity, the logger and the run directory exist once per process).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vuq_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vuq-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Inside a death-test child: report a failed expectation on standard error and leave with 1.
inline void child_expect(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "child check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    _exit(1);
}

inline void child_expect_eq(const std::string& actual, const std::string& expected,
                            std::string_view what) {
    if (actual == expected) return;
    std::fprintf(stderr, "child check failed: %.*s\n  actual:   [%s]\n  expected: [%s]\n",
                 static_cast<int>(what.size()), what.data(), actual.c_str(), expected.c_str());
    std::fflush(stderr);
    _exit(1);
}

} // namespace vuq_test
