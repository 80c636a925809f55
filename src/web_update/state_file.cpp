/*
 * Converts the update state between its StateFile form and JSON text, and loads and saves it on
 * disk. Reading accepts two layouts, an object with named fields or an array with fixed positions,
 * while writing produces only the object. A known field of the wrong type rejects the whole text,
 * and read_state_file then falls back to the default state, so a half-read record never reaches a
 * caller.
 */
#include "web_update/state_file.hpp"

#include <algorithm>

#include "lib/files.hpp"
#include "web_update/strict_json.hpp"

namespace corvane {
namespace {

// parse_state_file passes these on one by one by index, so a new field has to be added there too
// before its duplicates are refused.
constexpr std::string_view kFields[] = {"active", "confirmed", "launches", "staged", "bad", "declined"};

// Null clears the value and a string sets it; any other type returns false and leaves `out` as it
// was.
bool take_optional_text(const ordered_json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// A non-string item can leave `out` partly filled, so callers drop the whole state on false.
bool take_text_list(const ordered_json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& item : v) {
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

std::optional<StateFile> from_object(const ordered_json& obj) {
    StateFile s;
    // A missing field would look just like its default of false or 0, so presence is tracked
    // apart. The other fields may be absent: {"confirmed":true,"launches":0} is accepted,
    // {"active":null} is not.
    bool has_confirmed = false, has_launches = false;
    for (const auto& [key, value] : obj.items()) {
        if (key == "active") {
            if (!take_optional_text(value, s.active)) return std::nullopt;
        } else if (key == "confirmed") {
            if (!value.is_boolean()) return std::nullopt;
            s.confirmed = value.get<bool>();
            has_confirmed = true;
        } else if (key == "launches") {
            auto n = as_u32(value);
            if (!n) return std::nullopt;
            s.launches = *n;
            has_launches = true;
        } else if (key == "staged") {
            if (!take_optional_text(value, s.staged)) return std::nullopt;
        } else if (key == "bad") {
            if (!take_text_list(value, s.bad)) return std::nullopt;
        } else if (key == "declined") {
            if (!take_optional_text(value, s.declined)) return std::nullopt;
        }
        // Unknown keys are skipped whatever they hold.
    }
    if (!has_confirmed || !has_launches) return std::nullopt;
    return s;
}

// The positions are active, confirmed, launches, staged and an optional bad list, as in ["0.3.0",
// true, 0, null]. This layout has no place for declined, which stays empty.
std::optional<StateFile> from_array(const ordered_json& arr) {
    if (arr.size() != 4 && arr.size() != 5) return std::nullopt;
    StateFile s;
    if (!take_optional_text(arr[0], s.active)) return std::nullopt;
    if (!arr[1].is_boolean()) return std::nullopt;
    s.confirmed = arr[1].get<bool>();
    auto n = as_u32(arr[2]);
    if (!n) return std::nullopt;
    s.launches = *n;
    if (!take_optional_text(arr[3], s.staged)) return std::nullopt;
    if (arr.size() == 5 && !take_text_list(arr[4], s.bad)) return std::nullopt;
    return s;
}

ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

std::optional<StateFile> parse_state_file(std::string_view text) {
    auto value = read_strict_json(text, {kFields[0], kFields[1], kFields[2], kFields[3], kFields[4], kFields[5]});
    if (!value) return std::nullopt;
    if (value->is_object()) return from_object(*value);
    if (value->is_array()) return from_array(*value);
    return std::nullopt;
}

std::string serialize_state_file(const StateFile& state) {
    ordered_json doc = ordered_json::object();
    doc["active"] = optional_text(state.active);
    doc["confirmed"] = state.confirmed;
    doc["launches"] = state.launches;
    doc["staged"] = optional_text(state.staged);
    // Created as an array first, so that an empty list is written as [] and not as null.
    doc["bad"] = ordered_json::array();
    for (const auto& v : state.bad) doc["bad"].push_back(v);
    // Written only once the user has left a version: files without it read as before.
    if (state.declined) doc["declined"] = *state.declined;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw. WebUpdates::load compares this text with the saved file, so a change in layout makes
    // the next start rewrite it.
    return doc.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

StateFile read_state_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return {};
    return parse_state_file(as_text(*text)).value_or(StateFile{});
}

bool write_state_file(const std::filesystem::path& dir, const StateFile& state) {
    // Flushed before the rename: after a power cut state.json is either the old or the new
    // record, never empty, so the list of refused versions cannot be lost. Each save has
    // a temporary file of its own, so two saves never write into each other's file.
    return write_file_durably(dir / "state.json", serialize_state_file(state));
}

// Versions are not parsed here: refusing "0.3.0" does not refuse "0.3.0+1".
bool is_bad_version(std::string_view version, const std::vector<std::string>& bad) {
    return std::find(bad.begin(), bad.end(), version) != bad.end();
}

}  // namespace corvane
