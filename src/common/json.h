#pragma once
// JSON values as the API speaks them: key order is kept as written, integers stay integers and
// doubles stay doubles.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tillhaven {

using Json = nlohmann::ordered_json;

// Truthiness of a JSON value: false, null, 0, "", [] and {} are false; everything else is true
// (so the text "false" is true).
bool truthy(const Json& v);

// Parses text as JSON; nullopt when it does not parse.
std::optional<Json> parse_json(std::string_view text);

// The compact text form used when JSON is stored in a TEXT column or sent over the wire.
std::string dump_json(const Json& v);

}  // namespace tillhaven
