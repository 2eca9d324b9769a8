// The readings of a debt: forgiveness terms, the mortgage split, the payoff minimum, and the
// rules for figures sent in a request body. Tables of the worked examples and edge cases.
#include <gtest/gtest.h>

#include "core/debt/debt_account.h"

using namespace tillhaven;
using namespace tillhaven::debt;

namespace {

Date day(int y, int m, int d) {
    return Date{y, m, d};
}

// Builds a mortgage from the four inputs the split reads; each may be std::nullopt to exercise a
// missing figure.
DebtAccount mortgage(std::optional<double> balance, std::optional<double> rate,
                     std::optional<double> payment, std::optional<std::string> end) {
    DebtAccount d;
    d.debt_type = "mortgage";
    d.current_balance = balance;
    d.interest_rate = rate;
    d.minimum_payment = payment;
    d.end_date = std::move(end);
    return d;
}

}  // namespace

TEST(DebtReadings, PslfTerms) {
    // IBR counts toward 240 payments: from 2020-05-20, 2026-05-20 is 72 months on (168 left) and
    // the day before is 71 months (169).
    const Json ibr_2020 = {{"enabled", true}, {"program", "ibr"}, {"startDate", "2020-05-20"}};
    struct Case {
        const char* name;
        Json raw;
        Date today;
        PslfTerms want;
    } cases[] = {
        {"null", Json(), day(2026, 5, 19), {false, std::nullopt, true}},
        {"false", false, day(2026, 5, 19), {false, std::nullopt, true}},
        {"empty object", Json::object(), day(2026, 5, 19), {false, std::nullopt, true}},
        {"exactly true", true, day(2026, 5, 19), {true, std::nullopt, false}},
        {"a number is not true", 1, day(2026, 5, 19), {false, std::nullopt, true}},
        {"disabled",
         {{"enabled", false}, {"paymentsMade", 10}},
         day(2026, 5, 19),
         {false, std::nullopt, true}},
        {"no enabled key", {{"paymentsMade", 10}}, day(2026, 5, 19), {false, std::nullopt, true}},
        {"ibr, day before the start day", ibr_2020, day(2026, 5, 19), {true, 169, true}},
        {"ibr, on the start day", ibr_2020, day(2026, 5, 20), {true, 168, true}},
        {"payments made win over the start date",
         {{"enabled", true}, {"paymentsMade", 100}, {"startDate", "2020-05-20"}},
         day(2026, 5, 20),
         {true, 20, true}},
        {"fraction dropped toward zero",
         {{"enabled", true}, {"paymentsMade", 10.9}},
         day(2026, 1, 1),
         {true, 110, true}},
        {"numeric text",
         {{"enabled", true}, {"paymentsMade", "12"}},
         day(2026, 1, 1),
         {true, 108, true}},
        {"more than needed",
         {{"enabled", true}, {"program", "pslf"}, {"paymentsMade", 130}},
         day(2026, 1, 1),
         {true, 0, true}},
        {"unknown programme is 120",
         {{"enabled", true}, {"program", "x"}, {"paymentsMade", 0}},
         day(2026, 1, 1),
         {true, 120, true}},
        {"paye, save are 240",
         {{"enabled", true}, {"program", "save"}, {"paymentsMade", 40}},
         day(2026, 1, 1),
         {true, 200, true}},
        {"start in the future counts 0",
         {{"enabled", true}, {"startDate", "2030-01-01"}},
         day(2026, 1, 1),
         {true, 120, true}},
        {"start date with a time",
         {{"enabled", true}, {"startDate", "2025-01-01T08:00:00"}},
         day(2026, 1, 1),
         {true, 108, true}},
        {"unparseable start date",
         {{"enabled", true}, {"startDate", "soon"}},
         day(2026, 1, 1),
         {true, std::nullopt, false}},
        {"no progress on record",
         {{"enabled", true}, {"program", "pslf"}},
         day(2026, 1, 1),
         {true, std::nullopt, false}},
        {"unreadable count",
         {{"enabled", true}, {"paymentsMade", "many"}},
         day(2026, 1, 1),
         {true, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each field is compared on its own, so a failure names the field that differs.
        const PslfTerms got = _pslf_terms(c.raw, c.today);
        EXPECT_EQ(got.on_programme, c.want.on_programme);
        EXPECT_EQ(got.payments_left, c.want.payments_left);
        EXPECT_EQ(got.datable, c.want.datable);
    }
}

TEST(DebtReadings, MortgageSplit) {
    // Months are counted from today's month to the end month: 2026-01 to 2056-01 is 360, while an
    // end in the current month leaves none and the split becomes unknown.
    const Date today = day(2026, 1, 15);  // 2056-01 is 360 months away
    const std::string end360 = "2056-01-01";
    struct Case {
        const char* name;
        DebtAccount debt;
        std::optional<MortgageSplit> want;
    } cases[] = {
        {"worked example", mortgage(200000, 6, 1800, end360),
         MortgageSplit{true, 1800.0, 1199.10, 600.90}},
        {"payment below the level payment", mortgage(200000, 6, 1000, end360),
         MortgageSplit{true, 1000.0, 1000.0, 0.0}},
        {"zero rate divides evenly", mortgage(36000, 0, 150, end360),
         MortgageSplit{true, 150.0, 100.0, 50.0}},
        {"no payment", mortgage(200000, 6, std::nullopt, end360),
         MortgageSplit{false, std::nullopt, std::nullopt, std::nullopt}},
        {"no balance", mortgage(std::nullopt, 6, 1800, end360),
         MortgageSplit{false, 1800.0, std::nullopt, std::nullopt}},
        {"paid off", mortgage(0, 6, 1800, end360),
         MortgageSplit{false, 1800.0, std::nullopt, std::nullopt}},
        {"no rate", mortgage(200000, std::nullopt, 1800, end360),
         MortgageSplit{false, 1800.0, std::nullopt, std::nullopt}},
        {"no end date", mortgage(200000, 6, 1800, std::nullopt),
         MortgageSplit{false, 1800.0, std::nullopt, std::nullopt}},
        {"ends this month", mortgage(200000, 6, 1800, "2026-01-31"),
         MortgageSplit{false, 1800.0, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_mortgage_split(c.debt, today), c.want);
    }
    DebtAccount begin_only = mortgage(std::nullopt, 6, 1800, end360);
    // With no current balance the split falls back to begin_balance and gives the same worked
    // figures.
    begin_only.begin_balance = 200000;
    EXPECT_EQ(_mortgage_split(begin_only, today), (MortgageSplit{true, 1800.0, 1199.10, 600.90}));

    DebtAccount card = mortgage(200000, 6, 1800, end360);
    card.debt_type = std::nullopt;  // reads as "credit"
    // Only a mortgage gets a split: any other type gives std::nullopt rather than an unknown
    // split.
    EXPECT_EQ(_mortgage_split(card, today), std::nullopt);

    EXPECT_EQ(mortgage_split_json(*_mortgage_split(cases[0].debt, today)).dump(),
              R"({"known":true,"payment":1800.0,"pi":1199.1,"other":600.9})");
    // An unknown split serialises to known alone, with no figure fields.
    EXPECT_EQ(mortgage_split_json(*_mortgage_split(cases[3].debt, today)).dump(),
              R"({"known":false})");
}

TEST(DebtReadings, PayoffMinimumIsWhatReducesTheDebt) {
    const Date today = day(2026, 1, 15);
    // With a known split only the principal and interest part counts toward payoff. Without an end
    // date the whole payment counts, any other debt uses its minimum, and a missing minimum counts
    // as 0.
    EXPECT_DOUBLE_EQ(_payoff_minimum(mortgage(200000, 6, 1800, "2056-01-01"), today), 1199.10);
    EXPECT_DOUBLE_EQ(_payoff_minimum(mortgage(200000, 6, 1800, std::nullopt), today), 1800.0);
    DebtAccount card;
    card.minimum_payment = 35;
    EXPECT_DOUBLE_EQ(_payoff_minimum(card, today), 35.0);
    card.minimum_payment = std::nullopt;
    EXPECT_DOUBLE_EQ(_payoff_minimum(card, today), 0.0);
}

TEST(DebtReadings, FiguresFromARequestBody) {
    struct Case {
        const char* name;
        Json body;
        std::optional<double> want;
    } cases[] = {
        {"absent", Json::object(), 0.0},
        {"null", {{"f", nullptr}}, std::nullopt},
        {"blank text", {{"f", "  "}}, std::nullopt},
        {"number", {{"f", 22.99}}, 22.99},
        {"zero", {{"f", 0}}, 0.0},
        {"numeric text", {{"f", " 12.5 "}}, 12.5},
        {"not a number", {{"f", "abc"}}, std::nullopt},
        {"an object", {{"f", Json::object()}}, std::nullopt},
        {"a boolean", {{"f", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_debt_figure(c.body, "f"), c.want);
    }
    // Infinity and a value too large for a double throw NumberRangeError instead of returning a
    // figure.
    EXPECT_THROW(_debt_figure({{"f", "inf"}}, "f"), NumberRangeError);
    EXPECT_THROW(_debt_figure({{"f", "1e400"}}, "f"), NumberRangeError);

    // A difference of 1e-10 is not a change, but a missing figure and 0 always differ.
    EXPECT_FALSE(_figure_changed(35.0, 35.0000000001));
    EXPECT_TRUE(_figure_changed(35.0, 36.0));
    EXPECT_TRUE(_figure_changed(std::nullopt, 0.0));
    EXPECT_TRUE(_figure_changed(0.0, std::nullopt));
    EXPECT_FALSE(_figure_changed(std::nullopt, std::nullopt));

    // Only calculated is kept as a source; any other value, or none, becomes user.
    EXPECT_EQ(_figure_source({{"s", "calculated"}}, "s"), "calculated");
    EXPECT_EQ(_figure_source({{"s", "statement"}}, "s"), "user");
    EXPECT_EQ(_figure_source(Json::object(), "s"), "user");
}
