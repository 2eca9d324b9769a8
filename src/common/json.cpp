#include "common/json.h"

#include <array>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tillhaven {

bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return !v.empty();
    }
    return true;
}

bool json_nesting_exceeds(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parse_json(std::string_view text) {
    if (json_nesting_exceeds(text)) return std::nullopt;
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::string dump_json(const Json& v) {
    // Invalid UTF-8 in a stored text must not make a whole answer fail: replace it.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string_view strip_blanks(std::string_view t) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal number text: sign, digits with an optional point, optional exponent. Hex forms and
// other things strtod would take are refused.
bool is_decimal_text(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

bool is_special_text(std::string_view t) {
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    std::string lower;
    for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "inf" || lower == "infinity" || lower == "nan";
}

[[noreturn]] void not_a_number(std::string_view what, std::string_view text) {
    throw std::invalid_argument("could not convert " + std::string(what) + " to a number: '" +
                                std::string(text) + "'");
}

[[noreturn]] void not_finite(std::string_view name, std::string_view shown) {
    if (!name.empty()) throw NumberRangeError(std::string(name) + " must be a finite number");
    throw NumberRangeError("'" + std::string(shown) + "' is not a finite number");
}

[[noreturn]] void out_of_range(std::string_view name, std::string_view shown) {
    if (!name.empty())
        throw NumberRangeError(std::string(name) + " is outside the range of whole numbers");
    throw NumberRangeError("'" + std::string(shown) + "' is outside the range of whole numbers");
}

// The int64 range as doubles: -2^63 is exact, and every double below 2^63 fits.
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64High = 9223372036854775808.0;

// How a JSON number is quoted in a message: its text, or "a number too large" for an infinity
// (which JSON cannot spell; nlohmann reads a literal such as 1e400 as one).
std::string shown(const Json& v) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return "number too large";
    return v.dump();
}

}  // namespace

double number_from_text(std::string_view text, std::string_view name) {
    std::string_view t = strip_blanks(text);
    if (is_special_text(t)) not_finite(name, t);
    if (!is_decimal_text(t)) not_a_number("text", text);
    std::string copy(t);
    const double v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) not_finite(name, t);  // "1e400" overflows to an infinity
    return v;
}

std::int64_t integer_from_text(std::string_view text, std::string_view name) {
    std::string_view t = strip_blanks(text);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) not_a_number("text", text);
    for (size_t k = i; k < t.size(); ++k)
        if (!is_digit(t[k])) not_a_number("text", text);
    std::string copy(t);
    errno = 0;
    long long v = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno == ERANGE) out_of_range(name, t);
    return v;
}

double number_value(const Json& v, std::string_view name) {
    switch (v.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return v.get<double>();
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) not_finite(name, shown(v));
            return d;
        }
        case Json::value_t::boolean:
            return v.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string:
            return number_from_text(v.get_ref<const std::string&>(), name);
        default:
            throw std::invalid_argument(std::string("expected a number, got ") + v.type_name());
    }
}

std::int64_t integer_value(const Json& v, std::string_view name) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) out_of_range(name, shown(v));
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double d = std::trunc(v.get<double>());
            if (!std::isfinite(d)) not_finite(name, shown(v));
            if (d >= kInt64High || d < kInt64Low) out_of_range(name, shown(v));
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case Json::value_t::string:
            return integer_from_text(v.get_ref<const std::string&>(), name);
        default:
            throw std::invalid_argument(std::string("expected an integer, got ") + v.type_name());
    }
}

void check_storable(const Json& v, std::string_view name, bool numeric_column) {
    try {
        if (v.is_number_unsigned())
            (void)integer_value(v, name);
        else if (v.is_number_float() || (numeric_column && v.is_string()))
            (void)number_value(v, name);
    } catch (const NumberRangeError&) {
        throw;
    } catch (const std::invalid_argument&) {
        // Not a number at all: stored as text.
    }
}

// A float as a spreadsheet or script reading the file expects it: the shortest text that reads
// back as the same number, with ".0" on whole numbers and an exponent from 1e16 up (and below
// 1e-4); infinities and NaN as inf, -inf and nan.
std::string python_float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::array<char, 64> buf{};
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
    std::string s(buf.data(), end);
    // The JSON library already uses an exponent for 16-digit whole parts (1e+15): spelled out.
    if (!s.ends_with("e+15")) return s;
    const std::string sign = s[0] == '-' ? "-" : "";
    std::string digits;
    for (size_t i = sign.size(); i + 4 < s.size(); ++i)
        if (s[i] != '.') digits += s[i];
    if (digits.size() <= 16) return sign + digits + std::string(16 - digits.size(), '0') + ".0";
    return sign + digits.substr(0, 16) + "." + digits.substr(16);
}

}  // namespace tillhaven
