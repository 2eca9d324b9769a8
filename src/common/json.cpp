#include "common/json.h"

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

std::optional<Json> parse_json(std::string_view text) {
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

}  // namespace

double number_from_text(std::string_view text) {
    std::string_view t = strip_blanks(text);
    if (!is_decimal_text(t) && !is_special_text(t)) not_a_number("text", text);
    std::string copy(t);
    return std::strtod(copy.c_str(), nullptr);  // overflow gives ±inf
}

std::int64_t integer_from_text(std::string_view text) {
    std::string_view t = strip_blanks(text);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) not_a_number("text", text);
    for (size_t k = i; k < t.size(); ++k)
        if (!is_digit(t[k])) not_a_number("text", text);
    std::string copy(t);
    errno = 0;
    long long v = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno == ERANGE) throw std::invalid_argument("integer out of range: " + copy);
    return v;
}

double number_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return v.get<double>();
        case Json::value_t::boolean:
            return v.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string:
            return number_from_text(v.get_ref<const std::string&>());
        default:
            throw std::invalid_argument(std::string("expected a number, got ") + v.type_name());
    }
}

std::int64_t integer_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                throw std::invalid_argument("integer out of range");
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            double d = std::trunc(v.get<double>());
            if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
                throw std::invalid_argument("cannot convert " + v.dump() + " to an integer");
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case Json::value_t::string:
            return integer_from_text(v.get_ref<const std::string&>());
        default:
            throw std::invalid_argument(std::string("expected an integer, got ") + v.type_name());
    }
}

}  // namespace tillhaven
