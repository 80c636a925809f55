// The application's configuration: identity, the one window, the page's content security
// policy, the capability of the main window and the plugin settings. Written by hand in
// config/, merged and checked by the build into one constant text, and read into this
// form once per process on the context thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace corvane {

struct BridgeNames {
    std::string app_origin;       // corvane://localhost
    std::string ipc_origin;       // the command channel
    std::string ipc_http_origin;  // its http form, for the policy only
    std::string identifier;       // names the per-user data folder
    std::string bridge_global;    // the page-side bridge object
    std::string drag_attribute;   // marks drag regions
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
    std::string internal_name;
};

struct WindowConfig {
    std::string label;
    bool create_at_start = true;
    bool center = false;
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: none
    int min_height = 0;
    std::string title;
    bool decorations = true;
    bool resizable = true;
    std::string page = "index.html";
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> origins;  // "app": the application's own origin
    std::set<std::string> operations;
    std::vector<std::string> fs_allow;      // the file-system scope (lib/fs_scope.hpp reads it)
    std::vector<std::string> opener_allow;  // the addresses the opener opens

    bool allows(std::string_view operation, std::string_view window_label, bool app_origin) const;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    PackageInfo package;
    BridgeNames bridge;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    Capability capability;
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

// Reads the merged configuration text that the build produces.
Result<AppConfig> parse_app_config(std::string_view merged_json);

// The policy text for one HTML page: the configured directives, with `script_hashes`
// added to script-src only (a hash in style-src would switch off 'unsafe-inline').
std::string build_csp(const std::vector<CspDirective>& directives,
                      const std::vector<std::string>& script_hashes);

// Whether the policy's connect-src (else default-src) lets the page reach a backend at
// `url`, an absolute http(s) address: its own origin and the ws(s) origin of its realtime
// connection. The reason when not.
Result<void> check_backend_admitted(const std::vector<CspDirective>& directives, std::string_view url);

// Scheme and host of an origin such as "corvane://localhost".
struct OriginParts {
    std::string scheme;
    std::string host;
};
OriginParts split_origin(std::string_view origin);

}  // namespace corvane
