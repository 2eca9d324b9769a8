#pragma once
// A debt the household owes, and the readings other parts take from it: the forgiveness terms of
// a loan on a forgiveness programme, the split of a mortgage payment, the part of a payment that
// reduces the debt, and the rules for figures coming from a request body. Pure: values in, values
// out.
#include <cstdint>
#include <optional>
#include <string>

#include "common/dates.h"
#include "common/json.h"

namespace tillhaven::debt {

// One row of `debt_accounts`. A null figure means "not entered", which differs from 0.
struct DebtAccount {
    std::int64_t id = 0;
    std::string name;
    std::optional<double> begin_balance, current_balance;
    std::optional<std::string> start_date;  // as stored, "YYYY-MM-DD"
    std::optional<double> interest_rate;    // annual, in percent
    std::optional<double> minimum_payment;  // monthly; a mortgage's includes escrow
    std::optional<std::int64_t> due_day;
    bool is_active = true;
    std::optional<std::string> paid_off_at;  // as stored, a DATETIME text
    std::optional<std::int64_t> sort_order;
    std::optional<std::string> created_at;
    std::optional<std::int64_t> linked_account_id;
    std::optional<double> credit_limit;
    std::optional<std::string> interest_rate_source, minimum_payment_source;
    std::optional<std::string> debt_type;  // null reads as "credit"
    std::optional<std::string> end_date;

    // The type as every reading uses it: "credit" when null or empty.
    std::string type() const;
    // The single balance: current when entered, else the balance first recorded.
    std::optional<double> balance() const;
};

// Where a rate or a minimum came from. Clients may send only the first two.
inline constexpr const char* SOURCE_USER = "user";
inline constexpr const char* SOURCE_CALCULATED = "calculated";
inline constexpr const char* SOURCE_STATEMENT = "statement";
bool _is_client_figure_source(const Json& v);

// A figure from a request body: 0.0 when the key is absent (older clients never send it), null
// when it is null, blank or not a number, else the number. A number that cannot be stored (not
// finite) throws NumberRangeError.
std::optional<double> _debt_figure(const Json& body, const char* key);
// Whether a figure changed: exactly one side null, or both present and more than 1e-9 apart.
bool _figure_changed(const std::optional<double>& old_value,
                     const std::optional<double>& new_value);
// The source to record for a figure the request set: the one sent when a client may send it,
// else "user".
std::string _figure_source(const Json& body, const char* source_key);

// Forgiveness terms of one value of the setting pslf_accounts_json (null when the debt has none).
struct PslfTerms {
    bool on_programme = false;
    std::optional<std::int64_t> payments_left;
    bool datable = true;  // false: flagged, but nothing says how far along the loan is
    bool operator==(const PslfTerms&) const = default;
};
PslfTerms _pslf_terms(const Json& raw, const Date& today);
// The qualifying payments a programme needs before forgiveness.
int _pslf_programme_length(const Json& program);

// The monthly payment of a mortgage split into what reduces the loan (principal and interest) and
// what never does (escrow, insurance, fees). Null for a debt that is not a mortgage.
struct MortgageSplit {
    bool known = false;
    std::optional<double> payment, pi, other;
    bool operator==(const MortgageSplit&) const = default;
};
std::optional<MortgageSplit> _mortgage_split(const DebtAccount& debt, const Date& today);
Json mortgage_split_json(const MortgageSplit& split);

// The monthly amount that goes to principal and interest: the split's share when known, else the
// minimum payment (0 when not entered).
double _payoff_minimum(const DebtAccount& debt, const Date& today);

}  // namespace tillhaven::debt
