// JSON forms of the simulator's inputs and answers.
#include "core/consequence.h"

namespace tillhaven::consequence {

namespace {

// A missing or null key reads as 0.0, so a card without "rate" gets rate 0. A string such as "5"
// throws instead of being converted.
double number_or_zero(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0.0;
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return it->get<double>();
}

// A missing key reads as false; otherwise truthy decides on the stored value.
bool flag(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && truthy(*it);
}

// Missing or null gives nullopt, which callers turn into a default with value_or. Any other
// non-string value throws.
std::optional<std::string> text_or_null(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
    return it->get<std::string>();
}

}  // namespace

Card card_from_json(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("a card must be an object");
    Card c;
    c.balance = number_or_zero(j, "balance");
    c.rate = number_or_zero(j, "rate");
    c.minimum = number_or_zero(j, "minimum");
    // A missing or null name becomes "Card", but a non-string name throws.
    c.name = text_or_null(j, "name").value_or("Card");
    c.is_lease = flag(j, "is_lease");
    c.end_month = text_or_null(j, "end_month");
    c.is_pslf = flag(j, "is_pslf");
    // When the key is missing or null, the field keeps Card's default. Only JSON integers pass: 12
    // is accepted and 12.0 throws.
    auto f = j.find("forgive_after_months");
    if (f != j.end() && !f->is_null()) {
        if (!f->is_number_integer())
            throw std::invalid_argument("forgive_after_months must be an integer");
        c.forgive_after_months = f->get<int>();
    }
    return c;
}

MinimumsOnlyDebt minimums_only_debt_from_json(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("a debt must be an object");
    MinimumsOnlyDebt d;
    d.balance = number_or_zero(j, "balance");
    d.rate = number_or_zero(j, "rate");
    d.minimum = number_or_zero(j, "minimum");
    // A debt without a type is treated as "credit".
    d.debt_type = text_or_null(j, "debt_type").value_or("credit");
    return d;
}

Json to_json(const PayoffResult& r) {
    // cleared_at becomes an object keyed by name, and each value holds month, frees_monthly and
    // forgiven.
    Json cleared = Json::object();
    for (const auto& [name, c] : r.cleared_at)
        cleared[name] = {
            {"month", c.month}, {"frees_monthly", c.frees_monthly}, {"forgiven", c.forgiven}};
    Json j = Json::object();
    j["months"] = r.months;
    j["total_interest"] = r.total_interest;
    // Empty optionals are written as JSON null rather than left out, so every key is present in
    // the output.
    j["first_cleared_month"] = r.first_cleared_month ? Json(*r.first_cleared_month) : Json();
    j["first_cleared_name"] = r.first_cleared_name ? Json(*r.first_cleared_name) : Json();
    j["cleared_at"] = cleared;
    j["undated_forgiveness"] = r.undated_forgiveness;
    j["covers_all_debt"] = r.covers_all_debt;
    j["conditional_on_certification"] = r.conditional_on_certification;
    return j;
}

Json to_json(const Impact& i) {
    // base and after nest the full payoff JSON, and any absent part becomes null.
    return {{"base", i.base ? to_json(*i.base) : Json()},
            {"after", i.after ? to_json(*i.after) : Json()},
            {"months_delta", i.months_delta ? Json(*i.months_delta) : Json()},
            {"interest_delta", i.interest_delta ? Json(*i.interest_delta) : Json()}};
}

Json to_json(const MinimumsOnlyResult& r) {
    return {{"months", r.months}, {"total_interest", r.total_interest}, {"capped", r.capped}};
}

}  // namespace tillhaven::consequence
