// The application's own origin: every request is answered from the asset provider.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "corvane/bridge_names.hpp"
#include "host/app_scheme.hpp"
#include "host/application.hpp"
#include "host/asset_resolution.hpp"
#include "host/scheme_response.hpp"

namespace corvane {
namespace {

// The name decides first; the content is examined only for extensions that mime_for_name does not
// know. Both GLib strings belong to this function and are freed after the copy into out.
std::string guess_mime(const std::string& key, const Bytes& body) {
    if (auto known = mime_for_name(key)) return *known;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(key.c_str(), body.data(), body.size(), &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    std::string out = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return out;
}

// Answers one request: the host and port are checked first, then the path is decoded and resolved.
// A failure at any of these steps ends in the same 404 text.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    const HeaderList no_store = {{"Cache-Control", "no-store"}};

    // The flag keeps percent escapes as they are, so that decode_uri_path decodes exactly once.
    // Otherwise "%2541" would become "%41" here and "A" there.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    // The getters return pointers into uri, so the parts are copied before it is released. An
    // address that does not parse leaves the host empty and fails the test below.
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string raw_path = uri ? g_uri_get_path(uri) : "";
    bool has_port = uri && g_uri_get_port(uri) != -1;
    if (uri) g_uri_unref(uri);
    if (host != bridge::kAppHost || has_port) {
        finish_scheme_text(request, 404, "not found", no_store);
        return;
    }
    auto path = decode_uri_path(raw_path);
    std::optional<ResolvedAsset> asset = path ? resolve_asset(app.assets(), *path) : std::nullopt;
    if (!asset) {
        finish_scheme_text(request, 404, "not found", no_store);
        return;
    }
    // The type is determined before the body is moved away below, because guess_mime may need the
    // bytes.
    std::string mime = guess_mime(asset->key, asset->body);
    HeaderList headers = no_store;
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    // The hashes are looked up by the key that answered, not by the requested path: when
    // "/settings" is answered with "/index.html", the policy must fit the scripts of
    // "/index.html".
    if (is_html_mime(mime))
        headers.emplace_back("Content-Security-Policy",
                             build_csp(app.config().csp, app.assets().csp_hashes(asset->key)));
    // The GBytes uses the moved buffer without a copy. The buffer lives on the heap because the
    // response may be read after this function has returned; the free function deletes it with the
    // last reference.
    auto* owned = new Bytes(std::move(asset->body));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    finish_scheme_request(request, 200, mime, body, headers);
}

}  // namespace

// The context keeps a plain pointer to app, without a destroy callback, so app must outlive every
// request on this scheme.
void register_app_scheme(Application& app, WebKitWebContext* context) {
    std::string scheme(bridge::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context (crypto.subtle, module workers) whose files may be fetched with
    // CORS (module scripts with crossorigin, workers, WebAssembly streaming).
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Takes over the caller's reference to body. The size is read first, and the stream holds its own
// reference by the time this one is dropped.
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                           GBytes* body, const HeaderList& headers) {
    gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(soup, "Content-Type", content_type.c_str());
    // Replacing means that a later entry wins: a name listed twice keeps its last value, and a
    // Content-Type in headers overrides content_type.
    for (const auto& [name, value] : headers) soup_message_headers_replace(soup, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// g_bytes_new copies the text, so a temporary string will do; the new reference is consumed by
// finish_scheme_request.
void finish_scheme_text(WebKitURISchemeRequest* request, unsigned status, const std::string& text,
                        const HeaderList& headers) {
    finish_scheme_request(request, status, "text/plain; charset=utf-8", g_bytes_new(text.data(), text.size()),
                          headers);
}

}  // namespace corvane
