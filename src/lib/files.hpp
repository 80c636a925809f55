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

// Writes `content` to `tmp` (created or truncated), flushes it to the storage device,
// renames it onto `target` and flushes the directory. Stops at the first failing step
// and answers false; a failed write leaves `target` as it was.
bool write_file_durably(const std::filesystem::path& tmp, const std::filesystem::path& target,
                        std::string_view content);

// Writes all `size` bytes to `fd`, retrying short and interrupted writes; false on error
// (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);

// Text of the last system error, as strerror gives it.
std::string errno_text(int err);

}  // namespace corvane
