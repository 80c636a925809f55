/*
 * Parses JSON text under tighter rules than the library's own and reads 32-bit counts from the
 * result. Failures come back as nullopt, not as parse exceptions. The parser would quietly accept
 * a repeated key, so a callback watches the keys while parsing runs and the verdict falls
 * afterwards.
 */
#include "web_update/strict_json.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace corvane {

std::optional<ordered_json> read_strict_json(std::string_view text,
                                             std::initializer_list<std::string_view> record_keys) {
    // The JSON library skips a UTF-8 byte-order mark on its own; these files never have one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;

    std::set<std::string> seen;
    bool duplicate = false;
    auto on_event = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
        // Depth 1 means a key of the outermost object; nested keys and names outside record_keys
        // may repeat.
        if (event == ordered_json::parse_event_t::key && depth == 1) {
            const std::string& key = parsed.get_ref<const std::string&>();
            bool known = std::find(record_keys.begin(), record_keys.end(), key) != record_keys.end();
            if (known && !seen.insert(key).second) duplicate = true;
        }
        return true;
    };
    ordered_json value = ordered_json::parse(text.begin(), text.end(), on_event,
                                             /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> as_u32(const ordered_json& v) {
    // The parser stores -1 as signed and 1.0 as floating point, so both stop here; 4294967296
    // passes and fails the range test below.
    if (!v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace corvane
