/*
 * Performs one blocking GET through libcurl and turns its callbacks into a single on_head call
 * followed by body pieces. on_header collects the head of the latest response, and the first
 * on_write call has start_body submit it to the size limit and to on_head. A Transfer on the stack
 * of CurlHttpClient::get carries this state between the callbacks. Callbacks can only abort the
 * transfer, so they leave the reason in failure or stopped, which get reads before libcurl's own
 * result.
 */
#include "app_update/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace corvane {
namespace {

// get fills this by position, so the order of the fields must match its initialiser.
struct Transfer {
    std::uint64_t max_body;
    const std::function<bool(const HttpHead&)>* on_head;
    const std::function<void(std::string_view)>* on_chunk;
    HttpHead head;
    bool head_seen = false;
    bool stopped = false;  // on_head declined the body
    std::string failure;
    std::uint64_t received = 0;
    CURL* curl = nullptr;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or a 100)
        // Starting afresh keeps a redirect's Content-Length from being taken for that of the final
        // response.
        t->head = HttpHead{};
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            std::size_t sp2 = rest.find(' ');
            // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". Without a second
            // space the reason stays empty, and strtol stops at the line ending.
            t->head.status = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
            if (sp2 != std::string_view::npos) t->head.reason = std::string(trim(rest.substr(sp2 + 1)));
        }
        return line.size();
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A repeated header overwrites the earlier value, and an unreadable one clears it.
        if (name == "content-length") t->head.content_length = parse_content_length(trim(line.substr(colon + 1)));
    }
    return line.size();
}

bool start_body(Transfer* t) {
    // Later pieces reuse the first decision, so on_head runs once per transfer.
    if (t->head_seen) return !t->stopped;
    t->head_seen = true;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code) t->head.status = code;
    // Tested before on_head, so a caller may reserve memory by the announced length.
    if (t->head.content_length && *t->head.content_length > t->max_body) {
        t->failure = "the response is larger than " + std::to_string(t->max_body) + " bytes";
        return false;
    }
    t->stopped = !(*t->on_head)(t->head);
    return !t->stopped;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // This return value makes curl_easy_perform fail with a write error, even when the caller
    // merely declined the body.
    if (!start_body(t)) return CURL_WRITEFUNC_ERROR;
    t->received += n;
    // Covers responses that announce no length. The piece that crosses the limit is not passed on,
    // so on_chunk receives at most max_body bytes in total.
    if (t->received > t->max_body) {
        t->failure = "the response is larger than " + std::to_string(t->max_body) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    (*t->on_chunk)(std::string_view(data, n));
    return n;
}

struct CurlCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Nineteen digits always fit: 9999999999999999999 is below 2^64, while twenty digits could
    // overflow. Signs and inner spaces are refused by the loop.
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

std::string_view status_phrase(long status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // AppUpdater::install then falls back on the reason the server sent.
        default: return "";
    }
}

Result<void> CurlHttpClient::get(const std::string& url, std::uint64_t max_body,
                                 const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<void(std::string_view)>& on_chunk) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) return fail("the HTTP client could not start");
    Transfer t{max_body, &on_head, &on_chunk, {}, false, false, {}, 0, curl.get()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // libcurl does not read these by itself.
    const char* cert_file = std::getenv("SSL_CERT_FILE");
    const char* cert_dir = std::getenv("SSL_CERT_DIR");
    // A variable set to nothing counts as unset and leaves libcurl's default in place.
    if (cert_file && *cert_file) curl_easy_setopt(c, CURLOPT_CAINFO, cert_file);
    if (cert_dir && *cert_dir) curl_easy_setopt(c, CURLOPT_CAPATH, cert_dir);

    CURLcode rc = curl_easy_perform(c);
    // Both tests must precede rc, since an aborted body would otherwise be reported as a general
    // write error.
    if (!t.failure.empty()) return fail(t.failure);
    if (t.stopped) return {};  // the caller declined the body and knows why
    if (rc != CURLE_OK) return fail(std::string("the download failed: ") + curl_easy_strerror(rc));
    // on_write does not run for an empty body, so on_head is called from here; if it declines, the
    // result is still success.
    if (!t.head_seen && !start_body(&t)) {  // an empty body: the head still counts
        if (!t.failure.empty()) return fail(t.failure);
    }
    return {};
}

}  // namespace corvane
