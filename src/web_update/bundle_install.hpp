// web_update_install: proves that a downloaded web bundle was signed with the update key
// for exactly the version it claims, unpacks it safely and stages it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "web_update/minisign.hpp"
#include "web_update/web_updates.hpp"

namespace corvane {

// Whether a header value is readable: every byte visible ASCII or a tab.
bool is_visible_header_value(std::string_view value);

// The `pubkey` text of the configuration's updater section, or nothing.
std::optional<std::string> configured_pubkey(const nlohmann::ordered_json& plugins);

// The configured update key, read as the signature check reads it.
Result<MinisignPublicKey> configured_update_key(const nlohmann::ordered_json& plugins);

// Why this build cannot install updates (it has no usable update key), or nothing.
std::optional<std::string> cannot_update_reason(const nlohmann::ordered_json& plugins);

// Runs the whole pipeline; answers the staged version. The first failing check ends it,
// and no failing check changes the update state. Callers run installs on the update
// thread (`WebUpdates::post`), one at a time.
Result<std::string> install_web_bundle(WebUpdates& updates, const nlohmann::ordered_json& plugins,
                                       const Headers& headers, bool raw, const Bytes& body);

}  // namespace corvane
