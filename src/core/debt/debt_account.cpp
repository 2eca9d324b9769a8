/*
 * Derives facts from a debt: its type and single balance, how far a loan on a forgiveness
 * programme has come, and how much of a mortgage payment is principal and interest. It also holds
 * the rules for reading figures and their sources from a request body. Every function takes values
 * and returns values with no stored state; _payoff_minimum builds on _mortgage_split, which in
 * turn uses balance() and type().
 */
#include "core/debt/debt_account.h"

#include <algorithm>
#include <cmath>

#include "common/money.h"
#include "common/text.h"

namespace tillhaven::debt {

std::string DebtAccount::type() const {
    return debt_type && !debt_type->empty() ? *debt_type : std::string("credit");
}

std::optional<double> DebtAccount::balance() const {
    // A current balance of 0 counts as entered and is returned; only a null one falls back.
    return current_balance ? current_balance : begin_balance;
}

bool _is_client_figure_source(const Json& v) {
    // Only "user" and "calculated" pass, so a client sending "statement" is refused.
    return v.is_string() && (v == SOURCE_USER || v == SOURCE_CALCULATED);
}

std::optional<double> _debt_figure(const Json& body, const char* key) {
    // A non-object body or a missing key reads as 0.0 before any null test is made.
    if (!body.is_object() || !body.contains(key)) return 0.0;
    const Json& v = body[key];
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && trim(v.get_ref<const std::string&>()).empty()) return std::nullopt;
    // Booleans, arrays and objects all read as null.
    if (v.is_boolean() || !(v.is_number() || v.is_string())) return std::nullopt;
    try {
        return number_value(v, key);
    } catch (const NumberRangeError&) {
        throw;  // a number, but not one that can be stored: the frame answers 400
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

bool _figure_changed(const std::optional<double>& old_value,
                     const std::optional<double>& new_value) {
    if (!old_value || !new_value) return old_value.has_value() != new_value.has_value();
    // For example 5.0 against 5.0000000001 is no change, while null against 0 is a change.
    return std::fabs(*old_value - *new_value) > 1e-9;
}

std::string _figure_source(const Json& body, const char* source_key) {
    if (body.is_object() && body.contains(source_key) && _is_client_figure_source(body[source_key]))
        return body[source_key].get<std::string>();
    // A missing key, a non-string or "statement" all record "user".
    return SOURCE_USER;
}

int _pslf_programme_length(const Json& program) {
    if (program.is_null() || (program.is_string() && program.get_ref<const std::string&>().empty()))
        return 120;  // no programme named counts as public-service forgiveness
    if (program == "ibr" || program == "paye" || program == "save") return 240;
    return 120;  // "pslf", "other", and any name this version does not know
}

namespace {

// Python's truth test for a JSON value: false, null, 0, "", [] and {} are empty.
bool empty_value(const Json& v) {
    return !truthy(v);
}

std::optional<double> payments_made(const Json& terms, const Date& today) {
    if (terms.contains("paymentsMade") && !terms["paymentsMade"].is_null()) {
        try {
            // A count of 12.7 is read as 12.
            return std::trunc(number_value(terms["paymentsMade"]));
        } catch (const std::invalid_argument&) {
            return std::nullopt;  // a count nobody can read is no count
        }
    }
    if (!terms.contains("startDate") || !terms["startDate"].is_string()) return std::nullopt;
    const std::string& text = terms["startDate"].get_ref<const std::string&>();
    auto start = parse_iso_date(std::string_view(text).substr(0, 10));
    if (!start) return std::nullopt;
    // A month counts only once its day of month is reached: a start on the 15th and a today two
    // months later on the 10th gives 2 - 1 = 1. A future start goes negative and is held at 0.
    const int months = (today.year - start->year) * 12 + (today.month - start->month) -
                       (today.day < start->day ? 1 : 0);
    return std::max(0, months);
}

}  // namespace

PslfTerms _pslf_terms(const Json& raw, const Date& today) {
    // The off state is datable, so a debt without terms is never flagged as of unknown progress.
    const PslfTerms off{false, std::nullopt, true};
    if (empty_value(raw)) return off;
    if (raw.is_boolean()) return {true, std::nullopt, false};  // exactly true: no progress known
    if (!raw.is_object() || !raw.contains("enabled") || empty_value(raw["enabled"])) return off;
    auto made = payments_made(raw, today);
    // Flagged, but neither a readable count nor a start date says how far along it is.
    if (!made) return {true, std::nullopt, false};
    const double length = _pslf_programme_length(raw.value("program", Json()));
    // Clamped so a nonsense count cannot overflow the whole number it is shown as.
    const double left = std::clamp(length - *made, 0.0, 1e15);
    return {true, static_cast<std::int64_t>(left), true};
}

std::optional<MortgageSplit> _mortgage_split(const DebtAccount& debt, const Date& today) {
    if (debt.type() != "mortgage") return std::nullopt;
    if (!debt.minimum_payment)
        return MortgageSplit{false, std::nullopt, std::nullopt, std::nullopt};
    const double payment = *debt.minimum_payment;
    const MortgageSplit unknown{false, payment, std::nullopt, std::nullopt};
    const std::optional<double> balance = debt.balance();
    if (!balance || *balance <= 0 || !debt.interest_rate || !debt.end_date) return unknown;
    auto end = parse_iso_date(*debt.end_date);
    if (!end) return unknown;
    const int n = (end->year - today.year) * 12 + (end->month - today.month);
    if (n < 1) return unknown;
    const double r = *debt.interest_rate / 1200.0;
    // The level payment that clears the balance over n months at monthly rate r; at 0% it is the
    // balance spread evenly: 120000 over 120 months gives 1000, so a 1500 payment splits into 1000
    // and 500.
    const double pi = r == 0.0 ? *balance / n : *balance * r / (1.0 - std::pow(1.0 + r, -n));
    if (!std::isfinite(pi) || pi <= 0.0 || pi >= payment)
        return MortgageSplit{true, payment, payment, 0.0};
    return MortgageSplit{true, payment, round_to(pi, 2), round_to(payment - pi, 2)};
}

Json mortgage_split_json(const MortgageSplit& split) {
    Json j = {{"known", split.known}};
    if (split.payment) j["payment"] = *split.payment;
    if (split.pi) j["pi"] = *split.pi;
    if (split.other) j["other"] = *split.other;
    return j;
}

double _payoff_minimum(const DebtAccount& debt, const Date& today) {
    auto split = _mortgage_split(debt, today);
    // Only a known split's share is used; an unknown split falls back to the whole minimum.
    if (split && split->known && split->pi) return *split->pi;
    return debt.minimum_payment.value_or(0.0);
}

}  // namespace tillhaven::debt
