// Answers a request on one of our URI schemes with a real HTTP-like response: status,
// Content-Type as a header (WebKit drops the content type of a response that carries
// headers of its own, and fetch() and WebAssembly streaming need it), and extra headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;

namespace corvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Takes ownership of `body`.
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                           GBytes* body, const HeaderList& headers);

void finish_scheme_text(WebKitURISchemeRequest* request, unsigned status, const std::string& text,
                        const HeaderList& headers);

}  // namespace corvane
