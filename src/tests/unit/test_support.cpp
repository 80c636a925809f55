/*
 * Gives tests a temporary directory, a cap on file size, and helpers to write, read and list
 * files. The two classes set things up in their constructors and undo them in their destructors,
 * so clean-up also happens when a failed assertion leaves a test early. The cap holds for the
 * whole process, other threads included.
 */
#include "test_support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace corvane::testing {

TempDir::TempDir() {
    // `mkdtemp` replaces the X's in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Directories made read-only by a test must be writable again to go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    saved_cur_ = old.rlim_cur;
    saved_max_ = old.rlim_max;
    // Ignored before the limit drops, so no write can meet the limit with the old handler.
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays, since an unprivileged process could not raise it again.
    rlimit lower{bytes, old.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &lower) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit old{saved_cur_, saved_max_};
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, saved_handler_);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    return out;
}

}  // namespace corvane::testing
