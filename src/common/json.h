#pragma once
// JSON values as the API speaks them: key order is kept as written, integers stay integers and
// doubles stay doubles.
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tillhaven {

using Json = nlohmann::ordered_json;

// Truthiness of a JSON value: false, null, 0, "", [] and {} are false; everything else is true
// (so the text "false" is true).
bool truthy(const Json& v);

// The deepest nesting of arrays and objects that parse_json accepts. Copying, comparing and
// printing a value recurse once per level, so a document nested far deeper would exhaust the
// stack of whichever thread touched it.
inline constexpr int kMaxJsonDepth = 256;

// Whether the text nests arrays and objects deeper than `limit` (brackets inside strings do not
// count). Linear and without recursion, so it is safe on any input.
bool json_nesting_exceeds(std::string_view text, int limit = kMaxJsonDepth);

// Parses text as JSON; nullopt when it does not parse or nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);

// The compact text form used when JSON is stored in a TEXT column or sent over the wire.
std::string dump_json(const Json& v);

// A value that reads as a number but cannot be used as one: not finite ("inf", "nan", 1e400) or
// an integer outside the 64-bit signed range. It is an std::invalid_argument, so a route that
// answers malformed numbers itself answers these the same way; one that does not leaves it to the
// frame, which answers 400 with the message (a malformed number stays a 500 there).
class NumberRangeError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Conversions of a request value the way the API reads numbers: a JSON number, a boolean (1 or 0)
// or a text holding a number (surrounding blanks allowed). Anything else throws
// std::invalid_argument, which a route either answers itself or leaves to the frame (500).
// number_value accepts decimal and exponent forms; integer_value truncates a JSON number with a
// fraction toward zero but refuses a text such as "12.0". Results are always finite and in range:
// "inf", "nan", 1e400 or 2^63 throw NumberRangeError.
// `name`, when given, names the value in the NumberRangeError message ("amount must be a finite
// number"); without it the message quotes the value.
double number_value(const Json& v, std::string_view name = {});
std::int64_t integer_value(const Json& v, std::string_view name = {});
// The same for query-string text.
double number_from_text(std::string_view text, std::string_view name = {});
std::int64_t integer_from_text(std::string_view text, std::string_view name = {});

// Throws NumberRangeError (naming `name`) when `v` cannot be stored in a SQLite column as it
// reads: a number that is not finite or past the 64-bit integer range, or, for a column of
// numeric affinity, a text that SQLite would turn into an infinity ("1e400") or that names one
// ("inf"). Any other value passes, texts that are not numbers included (they are stored as text).
void check_storable(const Json& v, std::string_view name, bool numeric_column);

// A float as Python's str() writes it, which is what a spreadsheet or script reading a file or a
// setting expects: the shortest text that reads back as the same number, with ".0" on whole
// numbers and an exponent from 1e16 up (and below 1e-4); infinities and NaN as inf, -inf, nan.
std::string python_float_text(double v);

}  // namespace tillhaven
