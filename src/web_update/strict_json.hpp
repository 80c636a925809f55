// Reading the small JSON files the shell writes itself (state.json, the bundle manifest)
// with the strictness those files deserve: one value, white space only around it,
// no byte-order mark, and no key of the record named twice.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

using ordered_json = nlohmann::ordered_json;

// nullopt when the text is not acceptable. `record_keys` are the keys of the record the
// file holds; one of them occurring twice in the top-level object rejects the text.
std::optional<ordered_json> read_strict_json(std::string_view text,
                                             std::initializer_list<std::string_view> record_keys);

// Accepts only a JSON integer written without sign, fraction or exponent that fits 32 bits.
std::optional<std::uint32_t> as_u32(const ordered_json& v);

}  // namespace corvane
