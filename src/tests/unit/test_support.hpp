// Helpers shared by the unit tests: a temporary directory that removes itself, and
// small file utilities.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace corvane::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// While it lives, no file of this process grows past `bytes` (writes beyond fail with
// EFBIG instead of ending the process): a disk that is full, for the tests of failed saves.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long saved_cur_, saved_max_;
    void (*saved_handler_)(int);
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// Names directly inside `dir`, directories marked with a trailing "/".
std::set<std::string> entries(const std::filesystem::path& dir);

}  // namespace corvane::testing
