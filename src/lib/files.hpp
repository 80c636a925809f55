// Small whole-file helpers over POSIX calls, with errors as values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using Bytes = std::vector<std::uint8_t>;

// The bytes as text, without a copy.
inline std::string_view as_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The whole content of a regular file (following symbolic links); nullopt on any error,
// a directory or a named pipe included.
std::optional<Bytes> read_file(const std::filesystem::path& path);

// Writes `content` to a new temporary file beside `target` (named after it, with a
// ".tmp-" suffix that no other writer shares), flushes it to the storage device, renames
// it onto `target` and flushes the directory. Stops at the first failing step and answers
// false (errno tells why); a failed write leaves `target` as it was and removes the
// temporary file.
bool write_file_durably(const std::filesystem::path& target, std::string_view content);

// Writes all `size` bytes to `fd`, retrying short and interrupted writes; false on error
// (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);

// Owns a file descriptor and closes it when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when the close reported an error (a write that failed late).
    bool close_checked();

private:
    int fd_;
};

// Text of the last system error, as strerror gives it.
std::string errno_text(int err);

}  // namespace corvane
