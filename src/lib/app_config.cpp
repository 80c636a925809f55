#include "lib/app_config.hpp"

#include <algorithm>

#include "lib/fs_scope.hpp"

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

// Reads fields out of one JSON object, remembering the first problem.
class Fields {
public:
    Fields(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
        if (!obj_.is_object()) problem(where_ + " must be an object");
    }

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
            if (!item.is_string()) return problem(where_ + "." + key + " must be a list of strings"), out;
            out.push_back(item.get<std::string>());
        }
        return out;
    }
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

    void problem(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    const std::string& error() const { return error_; }
    void absorb(const Fields& other) {
        if (!other.error().empty()) problem(other.error());
    }

private:
    const json* find(const char* key, bool required) {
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

bool Capability::allows(std::string_view operation, std::string_view window_label, bool app_origin) const {
    bool window_ok = std::find(windows.begin(), windows.end(), window_label) != windows.end();
    bool origin_ok = app_origin && std::find(origins.begin(), origins.end(), "app") != origins.end();
    return window_ok && origin_ok && operations.count(std::string(operation)) > 0;
}

Result<AppConfig> parse_app_config(std::string_view merged_json) {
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
            for (const auto& item : csp->items()) cfg.csp.push_back({item.key(), f.texts(item.key().c_str())});
            app.absorb(f);
        }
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
    if (!top.error().empty()) return fail(top.error());
    return cfg;
}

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

OriginParts split_origin(std::string_view origin) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return {std::string(origin), {}};
    return {std::string(origin.substr(0, sep)), std::string(origin.substr(sep + 3))};
}

}  // namespace corvane
