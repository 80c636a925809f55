// How the command channel sizes a request body before and while reading it. A body is
// held in memory whole, so each is bounded by the largest legitimate one for its
// command: a web bundle for `web_update_install`, a file the page writes for the rest.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "web_update/bundle_limits.hpp"

namespace corvane {

// The largest body of any other command: a file of 1 GiB written by the page, with
// room to spare.
inline constexpr std::uint64_t MAX_FILE_BODY_BYTES = (std::uint64_t{1} << 30) + (std::uint64_t{1} << 20);

inline std::uint64_t max_body_bytes(std::string_view command) {
    return command == "web_update_install" ? MAX_BUNDLE_BODY_BYTES : MAX_FILE_BODY_BYTES;
}

inline std::string body_too_large(std::uint64_t limit) {
    return "the request body is larger than this command takes (" + std::to_string(limit) + " bytes)";
}

// The room to reserve for a body that Content-Length announces: one byte more than
// announced, so that the end is seen at once. Nothing when the header is absent, zero
// or not a plain number (the buffer then grows as the body arrives); the refusal when
// it announces more than `limit` bytes.
inline Result<std::size_t> body_reservation(const std::string* content_length, std::uint64_t limit) {
    if (!content_length || content_length->empty() ||
        content_length->find_first_not_of("0123456789") != std::string::npos)
        return std::size_t{0};
    errno = 0;
    unsigned long long n = std::strtoull(content_length->c_str(), nullptr, 10);
    if (errno == ERANGE || n > limit) return fail(body_too_large(limit));
    return n == 0 ? std::size_t{0} : static_cast<std::size_t>(n + 1);
}

// The next size of a full read buffer: doubled (64 KiB at least), never more than one
// byte past `limit`; a body that fills that byte is too large.
inline std::size_t grown_body_buffer(std::size_t size, std::uint64_t limit) {
    std::uint64_t next = std::max<std::uint64_t>(std::uint64_t{size} * 2, 65536);
    return static_cast<std::size_t>(std::min<std::uint64_t>(next, limit + 1));
}

}  // namespace corvane
