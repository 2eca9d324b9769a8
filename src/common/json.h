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

// Conversions of a request value the way the API reads numbers: a JSON number, a boolean (1 or 0)
// or a text holding a number (surrounding blanks allowed). Anything else throws
// std::invalid_argument, which a route either answers itself or leaves to the frame (500).
// number_value accepts decimal and exponent forms and "inf"/"nan"; integer_value truncates a
// JSON number with a fraction toward zero but refuses a text such as "12.0".
double number_value(const Json& v);
std::int64_t integer_value(const Json& v);
// The same for query-string text.
double number_from_text(std::string_view text);
std::int64_t integer_from_text(std::string_view text);

}  // namespace tillhaven
