// Build step: merges config/bridge.json, config/app.json and config/capability.json into
// the one configuration constant of the shell, fills in the build settings (backend
// domain, the local backend's port, update public key), checks the result (and, given the
// page of the web client the program embeds, that its policy lets that client reach its
// backend), and writes
//   - bridge_names.hpp: the shared names as compile-time constants,
//   - app_config_data.cpp: the merged configuration text and the page-side bridge script.
// Any problem stops the build with a message.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "lib/app_config.hpp"
#include "tools/tool_support.hpp"
#include "web_update/minisign.hpp"

using json = nlohmann::ordered_json;

using tool::cpp_string;
using tool::die;
using tool::slurp;
using tool::write_if_changed;

namespace {

json parse(const std::string& path) {
    json doc = json::parse(slurp(path), nullptr, false);
    if (doc.is_discarded()) die(path + " is not valid JSON");
    return doc;
}

// Replaces every ${name} in the strings of `v`.
void substitute(json& v, const std::map<std::string, std::string>& values) {
    if (v.is_string()) {
        std::string s = v.get<std::string>(), out;
        for (std::size_t i = 0; i < s.size();) {
            if (s.compare(i, 2, "${") == 0) {
                std::size_t end = s.find('}', i);
                if (end == std::string::npos) die("unterminated ${ in \"" + s + "\"");
                std::string name = s.substr(i + 2, end - i - 2);
                auto it = values.find(name);
                if (it == values.end()) die("unknown setting ${" + name + "}");
                out += it->second;
                i = end + 1;
            } else {
                out += s[i++];
            }
        }
        v = out;
    } else if (v.is_object() || v.is_array()) {
        for (auto& item : v) substitute(item, values);
    }
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

std::string raw_string(const std::string& s, const std::string& tag) {
    if (s.find(")" + tag + "\"") != std::string::npos) die("text contains the raw-string end marker " + tag);
    return "R\"" + tag + "(" + s + ")" + tag + "\"";
}

// The backend address that a web client's build names in its page (the content of its
// <meta name="corvane-backend">), or nothing when the page names none.
std::optional<std::string> backend_named_in(const std::string& page) {
    static const std::regex meta(R"re(<meta\s+name="corvane-backend"\s+content="([^"]*)")re");
    std::smatch m;
    if (!std::regex_search(page, m, meta)) return std::nullopt;
    std::string v = m[1].str();
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        v = replace_all(v, from, to);
    return v;
}

bool is_dns_name(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    return s.front() != '.' && s.back() != '.' && s.find("..") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    tool::name = "gen_config";
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    for (const char* need : {"--bridge", "--app", "--capability", "--backend-domain", "--bridge-js",
                             "--out-header", "--out-source"})
        if (!opt.count(need)) die(std::string("missing ") + need);
    if (sodium_init() < 0) die("libsodium failed to start");

    json bridge = parse(opt["--bridge"]);
    json app = parse(opt["--app"]);
    json capability = parse(opt["--capability"]);

    const std::string domain = opt["--backend-domain"];
    if (!is_dns_name(domain)) die("CORVANE_BACKEND_DOMAIN must be a host name such as example.com, got \"" + domain + "\"");
    const std::string local_port = opt.count("--local-backend-port") ? opt["--local-backend-port"] : "54421";
    if (local_port.empty() || local_port.size() > 5 || local_port.find_first_not_of("0123456789") != std::string::npos ||
        local_port.front() == '0' || std::stoi(local_port) > 65535)
        die("CORVANE_LOCAL_BACKEND_PORT must be a port number from 1 to 65535, got \"" + local_port + "\"");

    // The update public key: the base64 text of a whole minisign public-key file. Given
    // directly, or made from a key file; with neither the build has no update key, and
    // every install is refused.
    std::string pubkey = opt.count("--pubkey") ? opt["--pubkey"] : std::string();
    if (pubkey.empty() && opt.count("--pubkey-file") && !opt["--pubkey-file"].empty())
        pubkey = corvane::encode_base64(slurp(opt["--pubkey-file"]));
    if (!pubkey.empty()) {
        auto decoded = corvane::decode_base64_text(pubkey);
        if (!decoded) die("CORVANE_UPDATE_PUBKEY is not strict base64 text: " + decoded.error());
        if (auto key = corvane::parse_minisign_public_key(*decoded); !key)
            die("CORVANE_UPDATE_PUBKEY does not hold a minisign public key: " + key.error());
    }

    std::map<std::string, std::string> values;
    for (auto& [k, v] : bridge.items()) {
        if (!v.is_string()) die("bridge.json: " + k + " must be a string");
        values[k] = v.get<std::string>();
    }
    values["backendDomain"] = domain;
    values["localBackendPort"] = local_port;
    values["updatePubkey"] = pubkey;
    substitute(app, values);
    if (pubkey.empty() && app.contains("plugins") && app["plugins"].contains("updater") &&
        app["plugins"]["updater"].is_object())
        app["plugins"]["updater"].erase("pubkey");

    json merged = json::object();
    merged["bridge"] = bridge;
    merged["app"] = app;
    merged["capability"] = capability;
    std::string text = merged.dump();
    auto cfg = corvane::parse_app_config(text);
    if (!cfg) die(cfg.error());
    if (cfg->windows.empty()) die("app.json: the window list is empty");

    // The embedded web client must be able to reach its backend: a page whose policy keeps
    // it from its backend shows nothing but "Load failed" at sign-in.
    if (opt.count("--web-index") && !opt["--web-index"].empty()) {
        const std::string index = opt["--web-index"];
        if (auto backend = backend_named_in(slurp(index))) {
            if (auto admitted = corvane::check_backend_admitted(cfg->csp, *backend); !admitted)
                die("the web client in " + index.substr(0, index.rfind('/')) + " talks to its backend at " + *backend +
                    ", but " + admitted.error() +
                    ". Build the shell with -DCORVANE_LOCAL_BACKEND_PORT=<port> for a local backend on "
                    "http://127.0.0.1:<port> (scripts/run.sh passes CORVANE_PORT), with "
                    "-DCORVANE_BACKEND_DOMAIN=<domain> for a hosted one on https://<project>.<domain>, or build the "
                    "web client for an address the shell admits.");
        } else {
            std::cerr << "gen_config: warning: " << index
                      << " names no backend address (a web client built elsewhere?); not checked against the policy\n";
        }
    }

    std::string script = slurp(opt["--bridge-js"]);
    for (auto& [k, v] : bridge.items()) script = replace_all(script, "@" + k + "@", v.get<std::string>());
    if (script.find("@bridgeGlobal@") != std::string::npos) die("bridge script placeholders left");

    std::ostringstream h;
    h << "// Generated from config/bridge.json by the build. Do not edit.\n#pragma once\n\n"
      << "#include <string_view>\n\nnamespace corvane::bridge {\n\n";
    auto origin = [&](const char* prefix, const std::string& key) {
        const std::string v = bridge[key].get<std::string>();
        auto parts = corvane::split_origin(v);
        h << "inline constexpr std::string_view k" << prefix << "Origin = " << cpp_string(v) << ";\n";
        h << "inline constexpr std::string_view k" << prefix << "Scheme = " << cpp_string(parts.scheme) << ";\n";
        h << "inline constexpr std::string_view k" << prefix << "Host = " << cpp_string(parts.host) << ";\n";
    };
    origin("App", "appOrigin");
    origin("Ipc", "ipcOrigin");
    origin("IpcHttp", "ipcHttpOrigin");
    h << "inline constexpr std::string_view kIdentifier = " << cpp_string(bridge["identifier"].get<std::string>()) << ";\n"
      << "inline constexpr std::string_view kBridgeGlobal = " << cpp_string(bridge["bridgeGlobal"].get<std::string>())
      << ";\n"
      << "inline constexpr std::string_view kDragRegionAttribute = "
      << cpp_string(bridge["dragRegionAttribute"].get<std::string>()) << ";\n\n}  // namespace corvane::bridge\n";

    std::ostringstream c;
    c << "// Generated from config/ by the build. Do not edit.\n#include <string_view>\n\n"
      << "namespace corvane::generated {\n\n"
      << "extern const std::string_view kConfigText;\nextern const std::string_view kBridgeScript;\n\n"
      << "const std::string_view kConfigText = " << raw_string(text, "corvane_cfg") << ";\n\n"
      << "const std::string_view kBridgeScript = " << raw_string(script, "corvane_js") << ";\n\n"
      << "}  // namespace corvane::generated\n";

    write_if_changed(opt["--out-header"], h.str());
    write_if_changed(opt["--out-source"], c.str());
    return 0;
}
