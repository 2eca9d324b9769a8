// The confidence writer hooks and readers against the application's database.
#include <gtest/gtest.h>

#include "common/dates.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using namespace tillhaven::historian;
using test::FixedClock;
using test::sql;

namespace {

// Every test starts from an empty history, no snapshots, trips or plan settings.
void fresh() {
    // The four deletions run in one session and are committed once, so they take effect together.
    test::live();
    db::SessionScope s;
    s->prepare("DELETE FROM historian_entries").run();
    s->prepare("DELETE FROM net_worth_snapshots").run();
    s->prepare("DELETE FROM trip_history").run();
    s->prepare("DELETE FROM app_settings WHERE key IN ('nw_goals_json', 'inv_target_alloc')").run();
    s->commit();
}

// Writes a setting in its own committed session, so a session opened later sees it.
void put(const char* key, const std::string& value) {
    db::SessionScope s;
    db::put_setting(*s, key, value);
    s->commit();
}

// A stored event with the given context text, at the current (fixed) time.
void raw_event(const char* category, const char* context, double expected, double actual) {
    // log_historian_event writes the row with no ids; the context is then overwritten with raw
    // text, which lets a test store contexts the hooks would never write, such as broken JSON or a
    // text id.
    db::SessionScope s;
    auto e = log_historian_event(*s, category, std::nullopt, std::nullopt, expected, actual);
    s->prepare("UPDATE historian_entries SET context_json = ? WHERE id = ?")
        .bind(1, context)
        .bind(2, e.id)
        .run();
    s->commit();
}

// "YYYY-MM-DDT12:00:00" `days` before the given date.
std::string days_before(Date d, int days) {
    // For example, days_before({2026, 12, 1}, 10) gives "2026-11-21T12:00:00".
    return format_iso_date(add_days(d, -days)) + "T12:00:00";
}

// Unlike the route tests, a row also holds variance_pct, so a test can see the percentage the
// writer stored; a null context becomes "".
struct Row {
    std::string category;
    std::optional<double> expected, actual, pct;
    std::string context;
};

std::vector<Row> rows() {
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT event_category, expected_value, actual_value, variance_pct, context_json "
        "FROM historian_entries ORDER BY id");
    std::vector<Row> out;
    auto opt = [&](int i) {
        return st.is_null(i) ? std::nullopt : std::optional(st.col_double(i));
    };
    while (st.step())
        out.push_back(
            {st.col_text(0), opt(1), opt(2), opt(3), st.is_null(4) ? "" : st.col_text(4)});
    return out;
}

}  // namespace

TEST(ConfidenceHooks, MilestoneHalfwayExampleIsLoggedAndRead) {
    fresh();
    FixedClock at("2026-07-02T12:00:00");
    // Goal 1 runs from 1000 to 3000 over the twelve months from 2026-01 to 2027-01, so at 2026-07
    // it should stand at 1000 + 2000 × 6/12 = 2000. Goal 2 has no start figures; neither it nor m3
    // is logged.
    put("nw_goals_json", R"([
        {"id": 1, "name": "House", "amount": 3000, "date": "2027-01", "startAmount": 1000,
         "startDate": "2026-01"},
        {"id": 2, "name": "Old goal", "amount": 5000, "date": "2027-01"},
        {"id": "m3", "amount": 500, "date": "2026-01-31", "startAmount": 0,
         "startDate": "2026-01-01"},
        {"id": "m4", "amount": 1200.504, "date": "2027-07", "startAmount": 0,
         "startDate": "2026-07"}])");
    {
        db::SessionScope s;
        // The hook returns the number of rows written; 1800.004 is stored as 1800, which against
        // 2000 is -10 percent.
        EXPECT_EQ(_log_net_worth_milestone_variance(*s, "2026-07", 1800.004), 2);
        s->commit();
    }
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].category, "net_worth_milestone_variance");
    EXPECT_EQ(r[0].expected, 2000.0);
    EXPECT_EQ(r[0].actual, 1800.0);
    EXPECT_EQ(r[0].pct, -10.0);
    EXPECT_EQ(r[0].context, R"({"milestone_id":1,"milestone_name":"House"})");
    EXPECT_EQ(r[1].expected, 0.0);  // at its start month
    // With an expected figure of 0 no percentage can be formed, so variance_pct stays null.
    EXPECT_EQ(r[1].pct, std::nullopt);
    // m4 has no name, so it is logged as an empty milestone_name.
    EXPECT_EQ(r[1].context, R"({"milestone_id":"m4","milestone_name":""})");

    db::SessionScope s;
    // The id is passed as the text "1" and still matches the numeric milestone_id 1 in the
    // context.
    EXPECT_EQ(get_net_worth_milestone_confidence(*s, "1"),
              Json({{"confidence_pct", 80},
                    {"trend", "behind"},
                    {"avg_variance_pct", -10.0},
                    {"samples", 1},
                    {"left_out", 0},
                    {"reasoning", "1 snapshot(s) tracked, behind"}}));
    // m4's only row has no percentage, so it counts as no variance data rather than as no history.
    EXPECT_EQ(get_net_worth_milestone_confidence(*s, "m4")["reasoning"], "No variance data yet.");
    EXPECT_EQ(get_net_worth_milestone_confidence(*s, "2")["reasoning"],
              "No snapshot history yet for this milestone.");
}

TEST(ConfidenceHooks, UnreadableSettingsWriteNothing) {
    fresh();
    db::SessionScope s;
    // With neither nw_goals_json nor inv_target_alloc set, both hooks write nothing and return 0.
    EXPECT_EQ(_log_net_worth_milestone_variance(*s, "2026-07", 100), 0);  // no setting
    const std::vector<PositionValue> held = {{"stocks", 100.0}};
    EXPECT_EQ(_log_investment_allocation_drift(*s, held), 0);
    // Plain text, an object, a list of a non-object and an empty list: each gives 0 from both
    // hooks.
    for (const char* bad : {"not json", "{}", "[1]", "[]"}) {
        db::put_setting(*s, "nw_goals_json", bad);
        db::put_setting(*s, "inv_target_alloc", bad);
        EXPECT_EQ(_log_net_worth_milestone_variance(*s, "2026-07", 100), 0) << bad;
        EXPECT_EQ(_log_investment_allocation_drift(*s, held), 0) << bad;
    }
    // One target that cannot be read as a number stops the whole drift log, though "stocks" alone
    // is valid; the allocation test below shows "40" as text is read.
    db::put_setting(*s, "inv_target_alloc", R"({"stocks": 60, "bonds": "half"})");
    EXPECT_EQ(_log_investment_allocation_drift(*s, held), 0);
    db::put_setting(*s, "nw_goals_json",
                    R"([{"id": 1, "amount": 3000, "date": "2027-01", "startAmount": 1000,
                         "startDate": "2026-01"}])");
    // "July" is not a YYYY-MM month, so even a readable goal logs nothing.
    EXPECT_EQ(_log_net_worth_milestone_variance(*s, "July", 100), 0);
    // The settings here were written in this session without a commit; it is closed before rows()
    // opens its own session to read.
    s->close();
    EXPECT_TRUE(rows().empty());
}

TEST(ConfidenceHooks, MilestoneReadingSetsAsideZerosOfSnapshotsWithoutFigures) {
    fresh();
    // Goal 7 should stand at 1000 + 1000 × 6/12 = 1500 at 2026-07, so each $0 reading is -100
    // percent.
    put("nw_goals_json", R"([{"id": 7, "name": "Cushion", "amount": 2000, "date": "2027-01",
                              "startAmount": 1000, "startDate": "2026-01"}])");
    auto snapshot = [](double assets, double liabilities) {
        // Each snapshot row takes created_at from the fixed clock, which is what ties a $0 reading
        // to a snapshot made the same day.
        sql("INSERT INTO net_worth_snapshots (snapshot_date, net_worth, assets, liabilities, "
            "created_at) VALUES ('2026-07', ?, ?, ?, ?)",
            {assets - liabilities, assets, liabilities, clock::db_now()});
    };
    auto log_at = [](const char* when, double net_worth) {
        FixedClock at(when);
        db::SessionScope s;
        _log_net_worth_milestone_variance(*s, "2026-07", net_worth);
        s->commit();
    };
    {
        FixedClock at("2026-07-02T12:00:00");
        snapshot(0, 0);  // recorded without figures
    }
    log_at("2026-07-02T12:00:00", 0);  // that day's $0: set aside
    log_at("2026-07-04T12:00:00", 0);  // a $0 another day is a reading
    {
        FixedClock at("2026-07-05T12:00:00");
        snapshot(500, 500);  // figures that net to 0 are still figures
    }
    log_at("2026-07-05T12:00:00", 0);
    FixedClock at("2026-07-06T12:00:00");
    db::SessionScope s;
    // The 07-04 and 07-05 readings count; the 07-02 zero is left out because that day's snapshot
    // had zero assets and zero liabilities.
    Json r = get_net_worth_milestone_confidence(*s, "7");
    EXPECT_EQ(r["samples"], 2);
    EXPECT_EQ(r["left_out"], 1);
    EXPECT_EQ(r["avg_variance_pct"], -100.0);
    EXPECT_EQ(r["reasoning"],
              "2 snapshot(s) tracked, behind 1 reading(s) of $0 left out: logged the day a "
              "snapshot was recorded without figures.");
}

TEST(ConfidenceReaders, WindowMatchingAndUnreadableContext) {
    fresh();
    // The readings below run at noon on this date and count back 360 days from it.
    const Date today{2026, 12, 1};
    auto credit = [](const std::string& when, std::int64_t fund, double amount) {
        FixedClock at(when.c_str());
        db::SessionScope s;
        // The plan is 100 each time; the hook returns true when it writes a row.
        EXPECT_TRUE(_log_sinking_fund_contribution_variance(*s, fund, 100.0, amount));
        s->commit();
    };
    credit(days_before(today, 361), 5, 10);  // outside 360 days: ignored
    credit(days_before(today, 359), 5, 80);
    credit(days_before(today, 10), 5, 70);
    credit(days_before(today, 10), 6, 10);  // another fund
    {
        FixedClock at(days_before(today, 5).c_str());
        // Unreadable JSON is skipped by the reader.
        raw_event("sinking_fund_contribution_variance", "{not json", 100, 0);
        // The text id "5" matches fund 5, adding a sample of 0 percent.
        raw_event("sinking_fund_contribution_variance", R"({"sinking_fund_id": "5"})", 100, 100);
        // An array context is skipped even though it holds 5, and so is the next row, whose
        // category is another one.
        raw_event("sinking_fund_contribution_variance", R"(["sinking_fund_id", 5])", 100, 0);
        raw_event("college_fund_contribution_variance", R"({"college_fund_id": 5})", 100, 0);
    }
    FixedClock at((format_iso_date(today) + "T12:00:00").c_str());
    db::SessionScope s;
    // Three samples: -20 (80), -30 (70) and 0 from the text-id row; their mean, -16.67, is
    // reported as -16.7.
    EXPECT_EQ(get_sinking_fund_confidence(*s, 5),
              Json({{"confidence_pct", 67},
                    {"trend", "behind"},
                    {"avg_variance_pct", -16.7},
                    {"samples", 3},
                    {"reasoning", "3 contribution(s) tracked, behind"}}));
    // Only the credit 10 days back and the text-id row 5 days back lie inside it.
    EXPECT_EQ(get_sinking_fund_confidence(*s, 5, 1)["samples"], 2);  // a 30-day window
    // Fund 6 has only its own credit.
    EXPECT_EQ(get_sinking_fund_confidence(*s, 6)["samples"], 1);
    EXPECT_EQ(get_sinking_fund_confidence(*s, 9)["reasoning"],
              "No contribution history yet for this fund.");
}

TEST(ConfidenceHooks, FundsSeasonsAndOccasions) {
    fresh();
    FixedClock at("2026-09-20T12:00:00");
    {
        db::SessionScope s;
        // No planned contribution, or a budget of none: nothing to compare.
        EXPECT_FALSE(_log_sinking_fund_contribution_variance(*s, 1, std::nullopt, 50));
        EXPECT_FALSE(_log_sinking_fund_contribution_variance(*s, 1, 0.0, 50));
        // A negative plan is treated like no plan.
        EXPECT_FALSE(_log_college_fund_contribution_variance(*s, "c1", -5.0, 50));
        // "soon" is not a date, so no pace can be worked out.
        EXPECT_FALSE(_log_gift_season_contribution_variance(*s, 3, 600.0, 0.0, "soon", 50));
        EXPECT_FALSE(_log_gift_occasion_variance(*s, 1, "bday", std::nullopt, 40));
        EXPECT_FALSE(_log_gift_occasion_variance(*s, 1, "bday", 0.0, 40));

        // 200.004 is stored as 200, which against 250 is -20 percent.
        EXPECT_TRUE(_log_college_fund_contribution_variance(*s, "c1", 250.0, 200.004));
        // September to December is three months, so 600 less 300 saved gives a pace of 100.
        EXPECT_TRUE(_log_gift_season_contribution_variance(*s, 3, 600.0, 300.0, "2026-12-01", 50));
        // 65 against a budget of 50 is +30 percent.
        EXPECT_TRUE(_log_gift_occasion_variance(*s, 4, "bday", 50.0, 65.0));
        EXPECT_TRUE(_log_sinking_fund_contribution_variance(*s, 8, 33.333, 40.004));
        s->commit();
    }
    auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].category, "college_fund_contribution_variance");
    EXPECT_EQ(r[0].actual, 200.0);
    EXPECT_EQ(r[0].pct, -20.0);
    EXPECT_EQ(r[0].context, R"({"college_fund_id":"c1"})");
    EXPECT_EQ(r[1].category, "gift_season_contribution_variance");
    EXPECT_EQ(r[1].expected, 100.0);  // 300 left over three months
    // The id keeps the type it was passed: the number 3 here, while the route tests logged ids as
    // text.
    EXPECT_EQ(r[1].context, R"({"gift_season_id":3})");
    EXPECT_EQ(r[2].category, "gift_occasion_variance");
    EXPECT_EQ(r[2].pct, 30.0);
    EXPECT_EQ(r[2].context, R"({"gift_person_id":4,"occasion_id":"bday"})");
    // A fund's plan is kept as set, unlike the computed paces above; the credit is rounded.
    EXPECT_EQ(r[3].category, "sinking_fund_contribution_variance");
    EXPECT_EQ(r[3].expected, 33.333);
    EXPECT_EQ(r[3].actual, 40.0);
    EXPECT_EQ(r[3].context, R"({"sinking_fund_id":8})");

    db::SessionScope s;
    EXPECT_EQ(get_college_fund_confidence(*s, "c1")["reasoning"],
              "1 contribution(s) tracked, behind");
    // 50 against a pace of 100 is -50 percent, which reads as confidence 0.
    EXPECT_EQ(get_gift_season_confidence(*s, "3")["confidence_pct"], 0);
    EXPECT_EQ(get_sinking_fund_confidence(*s, 3)["samples"], 0);  // another member's id space
}

TEST(ConfidenceHooks, AllocationDriftPerTargetClass) {
    fresh();
    // cash at 0 is not a target; "40" as text is read as 40 percent.
    put("inv_target_alloc", R"({"stocks": 60, "cash": 0, "bonds": "40"})");
    // The total is 1000, including the position with no class and the "gold" position, which has
    // no target; stocks hold 700.
    const std::vector<PositionValue> priced = {
        {"stocks", 500.0}, {"stocks", 200.0}, {std::nullopt, 100.0}, {"gold", 200.0}};
    {
        db::SessionScope s;
        // One position with no value stops the whole refresh.
        std::vector<PositionValue> unpriced = priced;
        unpriced.push_back({"bonds", std::nullopt});
        EXPECT_EQ(_log_investment_allocation_drift(*s, unpriced), 0);
        // Priced positions that sum to 0 leave no total to take shares of; an empty list also logs
        // nothing.
        EXPECT_EQ(_log_investment_allocation_drift(*s, {{"stocks", 0.0}}), 0);
        EXPECT_EQ(_log_investment_allocation_drift(*s, {}), 0);
        EXPECT_EQ(_log_investment_allocation_drift(*s, priced), 2);
        s->commit();
    }
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);  // the setting's order; a target of 0 is not a target
    EXPECT_EQ(r[0].context, R"({"asset_class":"stocks"})");
    // 60 percent of 1000; 700 against 600 is +16.7 percent, read back below as confidence 67 and
    // overweight.
    EXPECT_EQ(r[0].expected, 600.0);
    EXPECT_EQ(r[0].actual, 700.0);
    EXPECT_EQ(r[1].context, R"({"asset_class":"bonds"})");
    // 40 percent of 1000, against nothing held.
    EXPECT_EQ(r[1].expected, 400.0);
    EXPECT_EQ(r[1].actual, 0.0);
    db::SessionScope s;
    EXPECT_EQ(get_investment_allocation_confidence(*s, "stocks"),
              Json({{"confidence_pct", 67},
                    {"trend", "overweight"},
                    {"avg_variance_pct", 16.7},
                    {"samples", 1},
                    {"reasoning", "1 refresh(es) tracked, overweight"}}));
    EXPECT_EQ(get_investment_allocation_confidence(*s, "bonds")["trend"], "underweight");
    EXPECT_EQ(get_investment_allocation_confidence(*s, "Stocks")["samples"], 0);  // exact text
}

TEST(ConfidenceReaders, PaymentComplianceOfOneDebt) {
    fresh();
    const Date today{2026, 6, 15};
    // Each payment is filed the way a confirmed or varying payment would be, with its planned and
    // paid figures and debt id.
    auto pay = [](const std::string& when, std::int64_t debt, double planned, double paid) {
        FixedClock at(when.c_str());
        db::SessionScope s;
        // For example, 205 against 200 is +2.5 percent and is confirmed; 150 against 200 is -25
        // percent and is logged as a variance.
        const bool close = std::abs((paid - planned) / planned * 100.0) <= 5.0;
        log_historian_event(*s, close ? PAYMENT_CONFIRMED : PAYMENT_AMOUNT_VARIANCE, debt,
                            std::nullopt, planned, paid, {{"recurring_payment_id", 1}});
        s->commit();
    };
    pay(days_before(today, 400), 3, 100, 10);  // older than 360 days
    // Four payments, 30, 60, 90 and 120 days back, each 205 against 200.
    for (int month = 1; month <= 4; ++month) pay(days_before(today, 30 * month), 3, 200, 205);
    pay(days_before(today, 150), 3, 200, 150);
    pay(days_before(today, 20), 4, 200, 100);  // another debt
    {
        FixedClock at(days_before(today, 3).c_str());
        db::SessionScope s;
        // A charge and a skipped payment for debt 3; neither counts among the five payments read
        // below.
        log_historian_event(*s, CHARGE_OBSERVATION, 3, std::nullopt, std::nullopt, 40.0);
        log_historian_event(*s, PAYMENT_SKIPPED, 3, std::nullopt, 200.0);
        s->commit();
    }
    FixedClock at((format_iso_date(today) + "T12:00:00").c_str());
    db::SessionScope s;
    // 4 on time out of 5 gives 80.
    EXPECT_EQ(get_payment_compliance_confidence(*s, 3),
              Json({{"confidence_pct", 80}, {"reasoning", "4/5 payments on-time (\u00b15%)"}}));
    // (4 × 2.5 − 25) / 5 = −3.0; the payment of 150 is the one under plan.
    EXPECT_EQ(get_payment_variance_for_account(*s, 3), Json({{"on_time", 4},
                                                             {"under_plan", 1},
                                                             {"over_plan", 0},
                                                             {"avg_variance_pct", -3.0},
                                                             {"total_payments", 5}}));
    EXPECT_EQ(get_payment_compliance_confidence(*s, 4)["reasoning"],
              "0/1 payments on-time (\u00b15%)");
    // A debt with no rows gives a null confidence.
    EXPECT_EQ(get_payment_compliance_confidence(*s, 99),
              Json({{"confidence_pct", nullptr}, {"reasoning", "No confirmed payments yet."}}));
}

TEST(ConfidenceReaders, TripVarianceByRegion) {
    fresh();
    auto trip = [](const char* region, Json estimated, Json actual) {
        sql("INSERT INTO trip_history (region, estimated_total, actual_total) VALUES (?, ?, ?)",
            {region, estimated, actual});
    };
    // Estimates and actuals sit in separate rows; each average is taken over the rows where that
    // column is set.
    trip("Pacific Northwest", 1000, nullptr);
    trip("Pacific Northwest", 1200, nullptr);
    trip("Pacific Northwest", nullptr, 1210);
    trip("pacific northwest", nullptr, 5000);  // regions match as exact text
    trip("Southwest", 800, nullptr);
    db::SessionScope s;
    // Estimates (1000 + 1200) / 2 = 1100 against the actual 1210 give (1210 − 1100) / 1100 = 10
    // percent; trip_count 1 matches the one row with an actual total.
    EXPECT_EQ(get_trip_variance_by_region(*s, "Pacific Northwest"), Json({{"avg_estimated", 1100.0},
                                                                          {"avg_actual", 1210.0},
                                                                          {"variance_pct", 10.0},
                                                                          {"trip_count", 1}}));
    // Southwest has an estimate but no actual, and every figure comes back null with a count of 0.
    EXPECT_EQ(get_trip_variance_by_region(*s, "Southwest"), Json({{"avg_estimated", nullptr},
                                                                  {"avg_actual", nullptr},
                                                                  {"variance_pct", nullptr},
                                                                  {"trip_count", 0}}));
}
