// The payoff simulator and its searches: the worked examples and edge cases, as tables.
#include "core/consequence.h"

#include <gtest/gtest.h>

using namespace tillhaven;
using namespace tillhaven::consequence;

namespace {

// Builds a Card from the four fields every case here sets. Any other field, such as is_lease or
// is_pslf, keeps whatever a default-constructed Card holds unless a later helper sets it.
Card card(double balance, double rate, double minimum, std::string name) {
    Card c;
    c.balance = balance;
    c.rate = rate;
    c.minimum = minimum;
    c.name = std::move(name);
    return c;
}

// The minimums sum to 75, so a budget of 200 leaves 125 extra a month, which the
// extra_above_minimums case confirms. A rate of 24 is read as an annual percent: 24 / 12 = 2 % of
// 1000 gives the 20 of interest in month one.
const std::vector<Card> kPortfolio = {card(1000, 24, 50, "Visa"), card(500, 12, 25, "Store")};
// Passed as both month arguments, so the run starts in January 2026 and any end_month is compared
// against keys counted from there.
const std::optional<std::string> kJan = "2026-01";

// A lease carries no interest and an end month. The lease test expects its balance to drop by
// exactly the minimum each month until end_month, and to be cleared in the month after it.
Card lease(double balance, double minimum, std::string end) {
    Card c = card(balance, 0, minimum, "Lease");
    c.is_lease = true;
    c.end_month = std::move(end);
    return c;
}

// after is the number of months until forgiveness; std::nullopt makes the forgiveness undated,
// which the result reports in undated_forgiveness instead of as a clearing.
Card forgiven_loan(std::optional<int> after) {
    Card c = card(10000, 5, 100, "Loan");
    c.is_pslf = true;
    c.forgive_after_months = after;
    return c;
}

// cleared_at is a vector of name/Cleared pairs in clearing order, so with duplicate names this
// returns the first match. It returns nullptr for a debt that never cleared, and the tests
// dereference it directly, so each lookup assumes the debt did clear.
const Cleared* cleared(const PayoffResult& r, const std::string& name) {
    for (const auto& [n, c] : r.cleared_at)
        if (n == name) return &c;
    return nullptr;
}

}  // namespace

// Avalanche clears the 24 % Visa first, in month 7. Snowball clears the smaller Store balance
// first, in month 4. Both finish in month 9, but snowball costs 129 of interest against 106.
TEST(Payoff, WorkedPortfolioUnderBothStrategies) {
    struct Case {
        const char* strategy;
        int months;
        std::int64_t interest;
        int visa, store;
        const char* first;
    } cases[] = {{"avalanche", 9, 106, 7, 9, "Visa"}, {"snowball", 9, 129, 9, 4, "Store"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy);
        auto r = simulate_payoff(kPortfolio, 200, c.strategy, 0, kJan, kJan);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->months, c.months);
        EXPECT_EQ(r->total_interest, c.interest);
        EXPECT_EQ(cleared(*r, "Visa")->month, c.visa);
        EXPECT_EQ(cleared(*r, "Store")->month, c.store);
        EXPECT_EQ(r->first_cleared_name, c.first);
        // cleared_at keeps clearing order, so its first entry must agree with first_cleared_name.
        EXPECT_EQ(r->cleared_at.front().first, c.first);
        EXPECT_TRUE(r->covers_all_debt);
        EXPECT_FALSE(r->conditional_on_certification);
    }
    // Month 1, avalanche: Visa 1000 + 20 − 50 − 125 extra, Store 500 + 5 − 25.
    std::vector<std::vector<double>> months;
    // months receives one vector of balances per simulated month, in portfolio order, so
    // months[0][0] is Visa after month one.
    detail::simulate_traced(kPortfolio, 200, "avalanche", 0, kJan, kJan, 0, &months);
    // 1000 + 20 − 50 − 125 = 845.
    EXPECT_DOUBLE_EQ(months.at(0)[0], 845.0);
    // 500 + 5 (1 % a month) − 25 = 480; under avalanche Store gets none of the extra.
    EXPECT_DOUBLE_EQ(months.at(0)[1], 480.0);
    // The two-argument call reproduces the avalanche figures. frees_monthly is each card's
    // minimum, released once the card clears.
    EXPECT_EQ(
        to_json(*simulate_payoff(kPortfolio, 200)).dump(),
        R"({"months":9,"total_interest":106,"first_cleared_month":7,"first_cleared_name":"Visa",)"
        R"("cleared_at":{"Visa":{"month":7,"frees_monthly":50.0,"forgiven":false},)"
        R"("Store":{"month":9,"frees_monthly":25.0,"forgiven":false}},"undated_forgiveness":[],)"
        R"("covers_all_debt":true,"conditional_on_certification":false})");
}

TEST(Payoff, DecisionsAndSearchesOnTheWorkedPortfolio) {
    // Against the 9-month, 106-interest baseline, the figures 0 and 600 give a months delta of 3
    // and an interest delta of 82.
    Impact i = decision_impact(kPortfolio, 200, 0, 600, "avalanche", kJan, kJan);
    EXPECT_EQ(i.months_delta, 3);
    EXPECT_EQ(i.interest_delta, 82);
    // Each search returns std::nullopt when it has no answer. A one-time amount of 600 at delay 2
    // finds 521 against 169 at delay 0. A request already within reach (50) or of nothing comes
    // back unchanged. An offsetting delta of 50 exceeds the 10.0 cap and yields nothing. A monthly
    // search at delay 360 reaches the full 125 extra. A 74.99 budget is below the 75 of minimums.
    struct Case {
        const char* what;
        std::optional<double> got, want;
    } cases[] = {
        {"one-time at delay 0",
         affordable_one_time(kPortfolio, 200, 600, "avalanche", kJan, kJan, 0), 169.0},
        {"one-time at delay 2",
         affordable_one_time(kPortfolio, 200, 600, "avalanche", kJan, kJan, 2), 521.0},
        {"one-time within reach",
         affordable_one_time(kPortfolio, 200, 50, "avalanche", kJan, kJan, 0), 50.0},
        {"one-time of nothing", affordable_one_time(kPortfolio, 200, 0, "avalanche", kJan, kJan, 0),
         0.0},
        {"offsetting 600", offsetting_monthly_delta(kPortfolio, 200, 600, "avalanche", kJan, kJan),
         50.0},
        {"offsetting nothing",
         offsetting_monthly_delta(kPortfolio, 200, 0, "avalanche", kJan, kJan), 0.0},
        {"offsetting beyond the cap",
         offsetting_monthly_delta(kPortfolio, 200, 600, "avalanche", kJan, kJan, 10.0),
         std::nullopt},
        {"monthly 100 at delay 0",
         affordable_monthly(kPortfolio, 200, 100, "avalanche", kJan, kJan, 0), 19.0},
        {"monthly payable at all",
         affordable_monthly(kPortfolio, 200, 500, "avalanche", kJan, kJan, 360), 125.0},
        {"extra above minimums", extra_above_minimums(kPortfolio, 200), 125.0},
        {"budget short", affordable_one_time(kPortfolio, 74.99, 100, "avalanche", kJan, kJan, 0),
         std::nullopt},
    };
    // SCOPED_TRACE labels each failing comparison with its case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Payoff, BudgetsMinimumsLeasesAndForgiveness) {
    // The two minimums sum to exactly 75.
    EXPECT_FALSE(simulate_payoff(kPortfolio, 74.99));  // one cent below the minimums
    EXPECT_TRUE(simulate_payoff(kPortfolio, 75));
    EXPECT_FALSE(extra_above_minimums(kPortfolio, 74.99));
    // With a zero minimum the card is still charged 25 a month, so 25 is the smallest budget
    // accepted.
    EXPECT_FALSE(simulate_payoff({card(100, 0, 0, "No minimum")}, 20));  // simulated at 25
    EXPECT_TRUE(simulate_payoff({card(100, 0, 0, "No minimum")}, 25));
    // An empty portfolio and a portfolio with nothing owed both give no result, unlike the
    // forgiven-only portfolio below, which gives a zero-month result.
    EXPECT_FALSE(simulate_payoff({}, 100));
    EXPECT_FALSE(simulate_payoff({card(0, 10, 10, "Paid")}, 100));

    // A lease ending 2026-03 beside a card: minimums in months 1–3, zeroed in month 4.
    const std::vector<Card> with_lease = {card(5000, 20, 100, "Visa"),
                                          lease(10000, 300, "2026-03")};
    std::vector<std::vector<double>> months;
    auto r = detail::simulate_traced(with_lease, 500, "avalanche", 0, kJan, kJan, 0, &months);
    ASSERT_TRUE(r);
    // months[2] is month 3: 10000 − 3 × 300 = 9100. In month 4 the lease reads 0.
    EXPECT_DOUBLE_EQ(months[2][1], 10000 - 3 * 300);
    EXPECT_EQ(months[3][1], 0.0);
    EXPECT_EQ(cleared(*r, "Lease")->month, 4);
    // Left out once it has ended; its minimum no longer counts.
    EXPECT_TRUE(simulate_payoff(with_lease, 150, "avalanche", 0, "2026-04", "2026-04"));
    EXPECT_FALSE(simulate_payoff(with_lease, 150, "avalanche", 0, "2026-03", "2026-03"));
    // Without a start month the lease never ends inside the run.
    auto no_start = simulate_payoff(with_lease, 500, "avalanche", 0, std::nullopt, std::nullopt);
    EXPECT_GT(cleared(*no_start, "Lease")->month, 4);

    // 20000 at 10 % with a 200 minimum keeps the run long enough for the loan's forgiveness to
    // fall inside it.
    const Card open_card = card(20000, 10, 200, "Visa");
    auto after2 = simulate_payoff({open_card, forgiven_loan(2)}, 400);
    EXPECT_EQ(cleared(*after2, "Loan")->month, 2);
    EXPECT_TRUE(cleared(*after2, "Loan")->forgiven);
    // Any dated forgiveness marks the whole result as conditional on certification.
    EXPECT_TRUE(after2->conditional_on_certification);
    auto at0 = simulate_payoff({open_card, forgiven_loan(0)}, 400);
    // Forgiveness at 0 months is still recorded in month 1, the first simulated month.
    EXPECT_EQ(cleared(*at0, "Loan")->month, 1);
    EXPECT_TRUE(cleared(*at0, "Loan")->forgiven);
    // With only the forgiven loan nothing is left to simulate, yet the result still exists and
    // stays conditional.
    auto alone = simulate_payoff({forgiven_loan(0)}, 400);
    EXPECT_EQ(alone->months, 0);
    EXPECT_EQ(alone->total_interest, 0);
    EXPECT_TRUE(alone->cleared_at.empty());
    EXPECT_TRUE(alone->conditional_on_certification);
    auto undated = simulate_payoff({open_card, forgiven_loan(std::nullopt)}, 400);
    EXPECT_EQ(undated->undated_forgiveness, std::vector<std::string>{"Loan"});
    // An undated forgiveness cannot be placed in the run, so the plan no longer claims to cover
    // all debt.
    EXPECT_FALSE(undated->covers_all_debt);
    EXPECT_FALSE(cleared(*undated, "Loan")->forgiven);  // paid down by its minimum alone

    auto twins =
        simulate_payoff({card(300, 10, 25, "Card"), card(100, 10, 25, "Card")}, 100, "snowball");
    ASSERT_EQ(twins->cleared_at.size(), 1u);
    EXPECT_EQ(twins->cleared_at[0].second.month, twins->first_cleared_month);
    // Interest of 2500 a month (30 % / 12 of 100000) far exceeds the 10 minimum, so the run stops
    // at MAX_MONTHS.
    EXPECT_EQ(simulate_payoff({card(100000, 30, 10, "Huge")}, 10)->months, MAX_MONTHS);
}

TEST(Payoff, MonthKeysAndMinimumsOnly) {
    // The offset counts from 1, so offset 1 is the start month, 3 from 2026-11 lands in 2027-01, 0
    // steps back to 2025-12, and −12 goes back 13 months to 2024-12.
    EXPECT_EQ(_month_key("2026-01", 1), "2026-01");
    EXPECT_EQ(_month_key("2026-11", 3), "2027-01");
    EXPECT_EQ(_month_key("2026-01", 0), "2025-12");
    EXPECT_EQ(_month_key("2026-01", -12), "2024-12");
    EXPECT_EQ(_month_key(std::nullopt, 4), std::nullopt);
    // A missing or empty start gives std::nullopt, while a start not in YYYY-MM form throws.
    EXPECT_EQ(_month_key("", 4), std::nullopt);
    EXPECT_THROW(_month_key("26-1", 1), std::invalid_argument);

    // One month's interest on 12000 at 12 % is 120, exactly the minimum, so the balance never
    // falls and no result is returned.
    EXPECT_FALSE(minimums_only({{12000, 12, 120, "loan"}}));
    auto flat = minimums_only({{1000, 0, 0, "credit"}});
    // 1000 over 40 months is 25 a month, the same floor simulate_payoff applies to a zero minimum.
    EXPECT_EQ(flat->months, 40);
    EXPECT_EQ(flat->total_interest, 0);
    auto card = minimums_only({{5000, 22, 0, ""}});
    EXPECT_EQ(card->months, 230);
    EXPECT_EQ(card->total_interest, 8100);
    EXPECT_FALSE(card->capped);
    // 100000 at 5 % on a 500 minimum runs past the month limit and is flagged capped rather than
    // refused.
    EXPECT_TRUE(minimums_only({{100000, 5, 500, "mortgage"}})->capped);
}
