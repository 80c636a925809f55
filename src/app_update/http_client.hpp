// HTTPS downloads for the application updater: https only (redirects included), the
// system's certificate authorities or those named by SSL_CERT_FILE / SSL_CERT_DIR, and a
// cap on what a response may hold in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace corvane {

struct HttpHead {
    long status = 0;
    std::string reason;                         // the server's reason phrase, may be empty
    std::optional<std::uint64_t> content_length;  // only when the header is an unsigned decimal
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GETs `url`. `on_head` sees the final response's head before any body byte and
    // answers whether to read the body; `on_chunk` then gets each piece of it. A body
    // larger than `max_body` fails (announced: before reading; otherwise once exceeded).
    virtual Result<void> get(const std::string& url, std::uint64_t max_body,
                             const std::function<bool(const HttpHead&)>& on_head,
                             const std::function<void(std::string_view)>& on_chunk) = 0;
};

// The libcurl client.
class CurlHttpClient final : public HttpClient {
public:
    Result<void> get(const std::string& url, std::uint64_t max_body,
                     const std::function<bool(const HttpHead&)>& on_head,
                     const std::function<void(std::string_view)>& on_chunk) override;
};

// "Not Found" for 404 and the other common codes; empty when unknown.
std::string_view status_phrase(long status);

// Reads a Content-Length value: unsigned decimal digits only.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace corvane
