/*
 * Turns the merged configuration text into an AppConfig and answers questions about what that
 * configuration permits. Each JSON object is read through a small reader that notes only its first
 * problem and passes it up to the reader of the enclosing object, so parsing runs to the end and
 * then either fails with one message or returns the whole configuration. The policy directives
 * read there have the form that build_csp joins into a header value and that
 * check_backend_admitted searches to see whether the page may connect to a given backend. That
 * last check parses the address into scheme, host and port and matches it against each source
 * expression.
 */
#include "lib/app_config.hpp"

#include <algorithm>
#include <optional>

#include "lib/fs_scope.hpp"

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

// Reads fields out of one JSON object, remembering the first problem.
class Fields {
public:
    // Keeps a reference to the object, not a copy, so the JSON document must outlive the reader.
    // The path in `where` is the prefix of every message, as in "app.product.name is missing".
    Fields(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
        if (!obj_.is_object()) problem(where_ + " must be an object");
    }

    // The fallback is used for an absent key and for a wrong type, but only the wrong type (or an
    // absent required key) records a problem. A key present with null counts as a wrong type, not
    // as absent.
    std::string text(const char* key, bool required = true, std::string fallback = {}) {
        const json* v = find(key, required);
        if (!v) return fallback;
        if (!v->is_string()) return problem(where_ + "." + key + " must be a string"), fallback;
        return v->get<std::string>();
    }
    bool flag(const char* key, bool fallback) {
        const json* v = find(key, false);
        if (!v) return fallback;
        if (!v->is_boolean()) return problem(where_ + "." + key + " must be true or false"), fallback;
        return v->get<bool>();
    }
    int number(const char* key, int fallback) {
        const json* v = find(key, false);
        if (!v) return fallback;
        // Negative numbers and numbers with a fraction are not stored as unsigned, so they are
        // refused here: 800 passes, -1 and 800.5 do not. The limit, 100000 itself included, also
        // keeps the cast to int below from overflowing.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 100000)
            return problem(where_ + "." + key + " must be a whole number"), fallback;
        return static_cast<int>(v->get<std::uint64_t>());
    }
    std::vector<std::string> texts(const char* key, bool required = true) {
        std::vector<std::string> out;
        const json* v = find(key, required);
        if (!v) return out;
        if (!v->is_array()) return problem(where_ + "." + key + " must be a list of strings"), out;
        for (const auto& item : *v) {
            // The items read so far are returned, but the recorded problem makes the whole parse
            // fail, so a shortened list never reaches a caller of parse_app_config.
            if (!item.is_string()) return problem(where_ + "." + key + " must be a list of strings"), out;
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    // A null result means absent or of the wrong type; callers just skip the section, since any
    // problem worth reporting is already recorded.
    const json* object(const char* key, bool required = true) {
        const json* v = find(key, required);
        if (v && !v->is_object()) return problem(where_ + "." + key + " must be an object"), nullptr;
        return v;
    }
    const json* list(const char* key) {
        const json* v = find(key, true);
        if (v && !v->is_array()) return problem(where_ + "." + key + " must be a list"), nullptr;
        return v;
    }

    // Later messages are dropped, because they often follow from the first one.
    void problem(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    const std::string& error() const { return error_; }
    // Call it once the inner reader is finished and before this one reads its next key; the
    // message kept is then the first in reading order. An inner problem that is not absorbed is
    // lost.
    void absorb(const Fields& other) {
        if (!other.error().empty()) problem(other.error());
    }

private:
    const json* find(const char* key, bool required) {
        // The constructor has already recorded this case, so no "is missing" message is needed; it
        // also keeps the lookup below off arrays and plain values.
        if (!obj_.is_object()) return nullptr;
        auto it = obj_.find(key);
        if (it == obj_.end()) {
            if (required) problem(where_ + "." + key + " is missing");
            return nullptr;
        }
        return &*it;
    }

    const json& obj_;
    std::string where_;
    std::string error_;
};

}  // namespace

// All three conditions must hold, and names are compared exactly. The only origin entry with a
// meaning here is "app", and it counts only when the caller says the request came from the app's
// origin. An empty list of windows, origins or operations therefore refuses everything.
bool Capability::allows(std::string_view operation, std::string_view window_label, bool app_origin) const {
    bool window_ok = std::find(windows.begin(), windows.end(), window_label) != windows.end();
    bool origin_ok = app_origin && std::find(origins.begin(), origins.end(), "app") != origins.end();
    return window_ok && origin_ok && operations.count(std::string(operation)) > 0;
}

Result<AppConfig> parse_app_config(std::string_view merged_json) {
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    // Valid JSON that is not an object, such as [], gets past this test and is reported by the
    // reader for the top level.
    json doc = json::parse(merged_json, nullptr, false);
    if (doc.is_discarded()) return fail("the configuration is not valid JSON");
    AppConfig cfg;
    Fields top(doc, "configuration");

    if (const json* b = top.object("bridge")) {
        Fields f(*b, "bridge");
        cfg.bridge.app_origin = f.text("appOrigin");
        cfg.bridge.ipc_origin = f.text("ipcOrigin");
        cfg.bridge.ipc_http_origin = f.text("ipcHttpOrigin");
        cfg.bridge.identifier = f.text("identifier");
        cfg.bridge.bridge_global = f.text("bridgeGlobal");
        cfg.bridge.drag_attribute = f.text("dragRegionAttribute");
        top.absorb(f);
    }
    if (const json* a = top.object("app")) {
        Fields app(*a, "app");
        // The product has to be read before the windows, because its name is the default title of
        // each window.
        if (const json* p = app.object("product")) {
            Fields f(*p, "app.product");
            cfg.product_name = f.text("name");
            cfg.version = f.text("version");
            app.absorb(f);
        }
        if (const json* p = app.object("package")) {
            Fields f(*p, "app.package");
            cfg.package.name = f.text("name");
            cfg.package.version = f.text("version");
            cfg.package.authors = f.texts("authors");
            cfg.package.description = f.text("description");
            cfg.package.internal_name = f.text("internalName");
            app.absorb(f);
        }
        if (const json* windows = app.list("windows")) {
            for (const auto& w : *windows) {
                Fields f(w, "app.windows[]");
                WindowConfig wc;
                wc.label = f.text("label");
                wc.create_at_start = f.flag("createAtStart", true);
                wc.center = f.flag("center", false);
                // The fallback is the value WindowConfig itself starts with, so the default size
                // is kept in one place, outside this function.
                wc.width = f.number("width", wc.width);
                wc.height = f.number("height", wc.height);
                wc.min_width = f.number("minWidth", 0);
                wc.min_height = f.number("minHeight", 0);
                wc.title = f.text("title", false, cfg.product_name);
                wc.decorations = f.flag("decorations", true);
                wc.resizable = f.flag("resizable", true);
                wc.page = f.text("page", false, "index.html");
                app.absorb(f);
                cfg.windows.push_back(std::move(wc));
            }
        }
        if (const json* csp = app.object("contentSecurityPolicy")) {
            Fields f(*csp, "app.contentSecurityPolicy");
            // Here the keys are data: each one is a directive name and its value the list of
            // sources. The ordered JSON type keeps them in the order of the document, and
            // build_csp writes them in that same order.
            for (const auto& item : csp->items()) cfg.csp.push_back({item.key(), f.texts(item.key().c_str())});
            app.absorb(f);
        }
        // Optional, and taken over as it stands: only its being an object is checked here.
        if (const json* plugins = app.object("plugins", false)) cfg.plugins = *plugins;
        top.absorb(app);
    }
    if (const json* c = top.object("capability")) {
        Fields f(*c, "capability");
        cfg.capability.windows = f.texts("windows");
        cfg.capability.origins = f.texts("origins");
        for (auto& op : f.texts("operations")) cfg.capability.operations.insert(std::move(op));
        if (const json* scopes = f.object("scopes", false)) {
            Fields s(*scopes, "capability.scopes");
            if (const json* fs = s.object("fs", false)) {
                Fields g(*fs, "capability.scopes.fs");
                cfg.capability.fs_allow = g.texts("allow");
                // The parsed rules are thrown away; parsing them now makes a bad rule fail at load
                // time. If the list itself was missing or malformed, that earlier problem is the
                // one kept.
                if (auto rules = parse_fs_allow(cfg.capability.fs_allow); !rules) g.problem(rules.error());
                s.absorb(g);
            }
            if (const json* op = s.object("opener", false)) {
                Fields g(*op, "capability.scopes.opener");
                cfg.capability.opener_allow = g.texts("allow");
                if (auto ok = check_opener_allow(cfg.capability.opener_allow); !ok) g.problem(ok.error());
                s.absorb(g);
            }
            f.absorb(s);
        }
        top.absorb(f);
    }
    // The one place where the collected problem takes effect. Every section reader must have been
    // absorbed by now, or its defaults would pass for real settings.
    if (!top.error().empty()) return fail(top.error());
    return cfg;
}

// Directives are joined with "; " and sources with spaces. A script-src with 'self' and one hash
// 'sha256-x' becomes: script-src 'self' 'sha256-x'. Hashes are added as given, so they must
// already carry their quotes, and they go only to a directive named exactly script-src.
std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<std::string>& script_hashes) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
        if (d.name == "script-src")
            for (const auto& h : script_hashes) out += " " + h;
    }
    return out;
}

namespace {

struct UrlOrigin {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = 0;
};

// Gives 0 for any other scheme. The callers below pass only these four, having checked the scheme
// first.
int default_port(std::string_view scheme) {
    return scheme == "http" || scheme == "ws" ? 80 : scheme == "https" || scheme == "wss" ? 443 : 0;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The origin of an absolute http(s) address; nothing when it is not one.
std::optional<UrlOrigin> url_origin(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlOrigin o{lower(url.substr(0, sep)), {}, 0};
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    std::string_view authority = url.substr(sep + 3);
    // The authority ends at the first slash, question mark or hash, or at the end of the text when
    // there is none.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information is refused outright: in "a@b" the host is b, which is easy to misread.
    if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {  // an IPv6 address
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the host, and only what follows them may be a port; the colons
        // inside the address must not be taken for the port separator.
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    o.host = lower(host);
    if (port.empty()) {
        o.port = default_port(o.scheme);
    } else {
        // At most five digits keeps std::stoi within range (99999 at worst); the real limit of
        // 65535 is tested after the conversion.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        o.port = std::stoi(std::string(port));
        if (o.port < 1 || o.port > 65535) return std::nullopt;
    }
    return o;
}

// Whether one source expression of the policy admits connections to `o` (the scheme
// itself, or its secure form where the source names the plain one).
bool source_admits(std::string_view source, const UrlOrigin& o) {
    if (source.empty() || source.front() == '\'') return false;  // 'self' is the app's own origin
    // The step up to the secure form goes one way, and never crosses between http and ws: a source
    // for https does not admit wss, so a policy has to name both.
    auto scheme_ok = [&](std::string_view s) {
        return s == o.scheme || (s == "http" && o.scheme == "https") || (s == "ws" && o.scheme == "wss");
    };
    std::string src = lower(source);
    std::string_view rest = src;
    auto sep = rest.find("://");
    if (sep == std::string_view::npos) {
        if (!rest.empty() && rest.back() == ':') return scheme_ok(rest.substr(0, rest.size() - 1));  // "https:"
        return false;  // a host without a scheme: not used in this configuration
    }
    const std::string_view source_scheme = rest.substr(0, sep);
    if (!scheme_ok(source_scheme)) return false;
    rest.remove_prefix(sep + 3);
    // Any path in the source is cut off; only scheme, host and port are compared.
    rest = rest.substr(0, rest.find('/'));
    std::string_view host = rest, port;
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.front() != '[') {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    const std::string_view target = o.host;
    // For "*.example.org" the suffix compared is ".example.org", 12 characters. "api.example.org"
    // has 15 and ends with it, so it matches; "example.org" has 11 and does not. The length test
    // comes first because the subtraction in substr would otherwise wrap around.
    bool host_ok = host == "*" || host == target ||
                   (host.substr(0, 2) == "*." && target.size() > host.size() - 1 &&
                    target.substr(target.size() - (host.size() - 1)) == host.substr(1));
    if (!host_ok) return false;
    if (port == "*") return true;
    // A source without a port admits the default port of its scheme (and of the secure
    // scheme, where it names the plain one).
    if (port.empty()) return o.port == default_port(source_scheme) || o.port == default_port(o.scheme);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return o.port == std::stoi(std::string(port));
}

}  // namespace

Result<void> check_backend_admitted(const std::vector<CspDirective>& directives, std::string_view url) {
    auto origin = url_origin(url);
    if (!origin) return fail("the backend address \"" + std::string(url) + "\" is not an absolute http or https address");
    const CspDirective* connect = nullptr;
    // As in the standard, default-src counts only when there is no connect-src. With neither, the
    // source list is empty and both addresses are reported as not admitted.
    for (const char* name : {"connect-src", "default-src"}) {
        for (const auto& d : directives)
            if (d.name == name) connect = &d;
        if (connect) break;
    }
    std::vector<std::string> none;
    const auto& sources = connect ? connect->sources : none;
    // The page is expected to reach the backend over WebSocket too, at the same host and port. An
    // https address without a port gives 443 for both, since wss has the same default.
    UrlOrigin realtime = *origin;
    realtime.scheme = origin->scheme == "https" ? "wss" : "ws";
    std::string missing;
    for (const UrlOrigin* o : {&*origin, &realtime}) {
        if (std::any_of(sources.begin(), sources.end(), [&](const std::string& s) { return source_admits(s, *o); }))
            continue;
        if (!missing.empty()) missing += " and ";
        missing += o->scheme + "://" + o->host + ":" + std::to_string(o->port);
    }
    if (missing.empty()) return {};
    std::string allowed;
    for (const auto& s : sources) {
        // Only sources that name an address are listed in the message; keywords and bare schemes
        // such as "https:" are left out.
        if (s.find("://") == std::string::npos) continue;
        if (!allowed.empty()) allowed += ", ";
        allowed += s;
    }
    return fail("the page's content security policy does not let it reach " + missing + " (" +
                (connect ? connect->name : std::string("connect-src")) + " admits " +
                (allowed.empty() ? std::string("no such address") : allowed) + ")");
}

// Splits at the first "://" without checking or changing case; whatever follows, a port included,
// stays in the second part. Without a separator the whole text becomes the first part and the
// second is empty.
OriginParts split_origin(std::string_view origin) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return {std::string(origin), {}};
    return {std::string(origin.substr(0, sep)), std::string(origin.substr(sep + 3))};
}

}  // namespace corvane
