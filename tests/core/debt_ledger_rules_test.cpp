// The pure rules of a debt's ledger and its recurring payments: the balance effect of a line, the
// due dates of a pattern, which occurrences are already handled, compliance and the payload rules.
#include <gtest/gtest.h>

#include "core/debt/debt_ledger.h"
#include "core/debt/recurring.h"

using namespace tillhaven;
using namespace tillhaven::debt;

namespace {

// .value() throws on a malformed literal, so a typo in a test date fails loudly instead of passing
// silently.
Date d(const char* iso) {
    return parse_iso_date(iso).value();
}

// Only the amount and day are set. The OnlyActive test relies on the defaults being a pattern that
// falls due, since it changes frequency or is_active to stop it.
RecurringDebtPayment monthly(std::optional<std::int64_t> day) {
    RecurringDebtPayment p;
    p.amount = 735;
    p.scheduled_date_of_month = day;
    return p;
}

// Converts the dates to ISO strings so that a mismatch prints readable dates.
std::vector<std::string> due(const RecurringDebtPayment& p, const char* start, const char* end) {
    std::vector<std::string> out;
    for (const Date& x : due_dates_in_range(p, d(start), d(end))) out.push_back(format_iso_date(x));
    return out;
}

TEST(DebtLedgerRules, BalanceEffectByTypeRoundsAndLeavesUnknownAlone) {
    // charge, fee and interest raise the balance and payment lowers it. Negating an effect
    // reverses a line: 850 − 50 = 800.
    EXPECT_EQ(balance_after(1000.0, balance_effect("charge", 50)), 1050.0);
    EXPECT_EQ(balance_after(1050.0, balance_effect("payment", 200)), 850.0);
    EXPECT_EQ(balance_after(850.0, -balance_effect("charge", 50)), 800.0);
    // The sum is rounded, so 0.1 + 0.2 yields exactly 0.3.
    EXPECT_EQ(balance_after(0.1, balance_effect("interest", 0.2)), 0.3);  // not 0.30000000000000004
    EXPECT_EQ(balance_after(10.0, balance_effect("fee", 2.5)), 12.5);
    // An unknown balance stays unknown rather than being treated as 0.
    EXPECT_EQ(balance_after(std::nullopt, balance_effect("charge", 50)), std::nullopt);

    // payment links as a payment to the card, and each charge-like type links as a charge from it.
    EXPECT_STREQ(link_indicator("payment"), "payment_to_card");
    for (const char* t : {"charge", "fee", "interest"})
        EXPECT_STREQ(link_indicator(t), "charge_from_card");
    EXPECT_TRUE(is_entry_type("interest"));
    // Entry types are matched exactly: a capitalised name or an unlisted type such as refund is
    // rejected.
    EXPECT_FALSE(is_entry_type("Payment"));
    EXPECT_FALSE(is_entry_type("refund"));
}

// A day past the month's end clamps to its last day, including 29 February in a leap year, and no
// day means the last day. Both range ends are inclusive: ending on 2026-02-02 catches the due day
// 2, ending on 2026-02-01 misses it.
TEST(DebtLedgerRules, DueDatesClampToTheMonthAndSpanMonths) {
    struct Case {
        std::optional<std::int64_t> day;
        const char *start, *end;
        std::vector<std::string> want;
    } cases[] = {
        {31, "2026-02-25", "2026-03-02", {"2026-02-28"}},
        {31, "2028-02-25", "2028-03-01", {"2028-02-29"}},  // leap year
        {31, "2026-04-27", "2026-05-02", {"2026-04-30"}},
        {std::nullopt, "2026-01-27", "2026-02-01", {"2026-01-31"}},  // no day: the last
        {std::nullopt, "2026-02-24", "2026-03-01", {"2026-02-28"}},
        {2, "2026-01-28", "2026-02-02", {"2026-02-02"}},  // the look-ahead crosses the month
        {2, "2026-01-28", "2026-02-01", {}},
        {15, "2026-01-01", "2026-03-31", {"2026-01-15", "2026-02-15", "2026-03-15"}},
        {28, "2026-12-27", "2027-01-01", {"2026-12-28"}},  // the year turns
        {1, "2026-12-27", "2027-01-01", {"2027-01-01"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(due(monthly(c.day), c.start, c.end), c.want)
            << c.start << " day " << c.day.value_or(0);
}

// Over a full year, weekly and biweekly patterns yield no dates from this function, and neither
// does an inactive monthly one.
TEST(DebtLedgerRules, OnlyActiveMonthlyPatternsFallDue) {
    RecurringDebtPayment weekly = monthly(15), biweekly = monthly(15), inactive = monthly(15);
    weekly.frequency = "weekly";
    biweekly.frequency = "biweekly";
    inactive.is_active = false;
    for (const auto& p : {weekly, biweekly, inactive})
        EXPECT_TRUE(due(p, "2026-01-01", "2026-12-31").empty()) << p.frequency;
}

// A line counts if its date is the due date, or if its proposed date (second field) lies no more
// than 5 days before it or on it. 28 January is 5 days before 2 February and counts, 27 January is
// 6 days before and does not, and 3 February is after and does not.
TEST(DebtLedgerRules, AnOccurrenceIsCoveredByItsDateOrByTheDraftProposedForIt) {
    const Date due_on = d("2026-02-02");
    struct Case {
        const char* what;
        std::vector<PatternLine> lines;
        bool covered;
    } cases[] = {
        {"no lines", {}, false},
        {"a line on the due date", {{d("2026-02-02"), std::nullopt}}, true},
        // Proposed on 28 January for 2 February, confirmed as paid on 30 January.
        {"confirmed on another day", {{d("2026-01-30"), d("2026-01-28")}}, true},
        {"confirmed a month later", {{d("2026-03-01"), d("2026-02-02")}}, true},
        // Last month's payment, confirmed late, does not take this month's occurrence.
        {"last month's, paid late", {{d("2026-01-29"), d("2026-01-01")}}, false},
        {"proposed too early", {{d("2026-01-20"), d("2026-01-27")}}, false},
        {"proposed after the day", {{d("2026-02-09"), d("2026-02-03")}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(occurrence_covered(due_on, c.lines), c.covered) << c.what;
}

TEST(DebtLedgerRules, ComplianceAgainstThePlan) {
    // The variance is rounded to one decimal: (800 − 735) / 735 = 8.84 %, (760 − 735) / 735 = 3.40
    // %, (700 − 735) / 735 = −4.76 %.
    EXPECT_EQ(variance_pct(800, 735), 8.8);
    EXPECT_EQ(variance_pct(760, 735), 3.4);
    EXPECT_EQ(variance_pct(700, 735), -4.8);

    // 771.75 is exactly 735 × 1.05, so the on-time band includes +5 %. 800 is over plan and 600
    // (−18.4 %) is under plan.
    const Compliance c = compliance_of(735, {735, 760, 800, 600, 771.75});
    EXPECT_EQ(c.total, 5);
    EXPECT_EQ(c.on_time, 3);  // 735, 760 and exactly +5 %
    EXPECT_EQ(c.over_plan, 1);
    EXPECT_EQ(c.under_plan, 1);
    // (0 + 3.401 + 8.844 - 18.367 + 5) / 5
    EXPECT_EQ(c.avg_variance_pct, -0.2);

    // A missing plan, a plan of 0 and an empty list of payments all give zero counts and no
    // average.
    for (const Compliance& none :
         {compliance_of(std::nullopt, {700}), compliance_of(0, {700}), compliance_of(735, {})}) {
        EXPECT_EQ(none.total, 0);
        EXPECT_EQ(none.on_time + none.under_plan + none.over_plan, 0);
        EXPECT_EQ(none.avg_variance_pct, std::nullopt);
    }
}

// Only create requires an amount. Numeric text is accepted where a number is expected, but null
// and booleans are not. A null day is accepted, a null frequency is refused, and a body that is
// not an object is accepted.
TEST(DebtLedgerRules, PatternPayloadRules) {
    struct Case {
        const char* body;
        bool create;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {R"({})", true, "amount is required"},
        {R"({"amount": 735})", true, nullptr},
        {R"({"amount": "735.50"})", true, nullptr},
        {R"({"amount": "lots"})", true, "amount must be a number"},
        {R"({"amount": null})", true, "amount must be a number"},
        {R"({"amount": 0})", true, "amount must be greater than 0"},
        {R"({"amount": -5})", false, "amount must be greater than 0"},
        {R"({"amount": 10, "frequency": "daily"})", true,
         "frequency must be one of ['biweekly', 'monthly', 'weekly']"},
        {R"({"frequency": null})", false,
         "frequency must be one of ['biweekly', 'monthly', 'weekly']"},
        {R"({"frequency": "weekly"})", false, nullptr},
        {R"({"scheduled_date_of_month": 0})", false,
         "scheduled_date_of_month must be an integer 1-31"},
        {R"({"scheduled_date_of_month": 32})", false,
         "scheduled_date_of_month must be an integer 1-31"},
        {R"({"scheduled_date_of_month": "soon"})", false,
         "scheduled_date_of_month must be an integer 1-31"},
        {R"({"scheduled_date_of_month": 15.5})", false,
         "scheduled_date_of_month must be an integer 1-31"},
        {R"({"scheduled_date_of_month": true})", false,
         "scheduled_date_of_month must be an integer 1-31"},
        {R"({"scheduled_date_of_month": "15"})", false, nullptr},
        {R"({"scheduled_date_of_month": 31})", false, nullptr},
        {R"({"scheduled_date_of_month": null})", false, nullptr},
        // The first failure is the one answered.
        {R"({"amount": "x", "frequency": "daily"})", false, "amount must be a number"},
        {R"([1, 2])", false, nullptr},
    };
    // A refusal comes back as the string alternative of the variant, and an acceptance as a
    // PatternPayload.
    for (const Case& c : cases) {
        const auto got = read_pattern_payload(parse_json(c.body).value(), c.create);
        if (c.refusal)
            EXPECT_EQ(std::get_if<std::string>(&got) ? std::get<std::string>(got) : "(accepted)",
                      c.refusal)
                << c.body;
        else
            EXPECT_TRUE(std::holds_alternative<PatternPayload>(got)) << c.body;
    }
    const auto p = std::get<PatternPayload>(read_pattern_payload(
        parse_json(R"({"amount": 735, "scheduled_date_of_month": null, "is_active": 0})").value(),
        false));
    EXPECT_EQ(p.amount, 735.0);
    // has_day tells an explicit null day apart from an absent key, so an update can clear the day.
    // is_active reads 0 as false, and an absent frequency stays empty.
    EXPECT_TRUE(p.has_day);
    EXPECT_EQ(p.scheduled_date_of_month, std::nullopt);
    EXPECT_EQ(p.is_active, false);
    EXPECT_FALSE(p.frequency);
}

}  // namespace
