// The pure lot rules: relief order under each cost-basis method, what a sale realizes on each lot
// (gain, percent, holding period, closing), and the split adjustment.
#include <gtest/gtest.h>

#include "core/invest/lots.h"

using namespace tillhaven;
using namespace tillhaven::invest;

namespace {

Lot lot(std::int64_t id, const char* bought, double shares, double basis) {
    Lot l;
    l.id = id;
    l.account_id = 1;
    l.ticker = "VTI";
    l.shares_original = l.shares_remaining = shares;
    l.cost_basis_per_share = basis;
    l.purchase_date = bought;
    return l;
}

std::vector<std::int64_t> ids(const std::vector<Lot>& lots) {
    std::vector<std::int64_t> out;
    for (const Lot& l : lots) out.push_back(l.id);
    return out;
}

// January 10 at 100 and March 10 at 120, recorded in that order.
std::vector<Lot> january_and_march() {
    return {lot(1, "2025-01-10", 10, 100), lot(2, "2025-03-10", 10, 120)};
}

}  // namespace

TEST(Lots, MethodFromSettingDefaultsToFifo) {
    EXPECT_EQ(cost_basis_method(std::nullopt), CostBasisMethod::Fifo);
    EXPECT_EQ(cost_basis_method(""), CostBasisMethod::Fifo);
    EXPECT_EQ(cost_basis_method("fifo"), CostBasisMethod::Fifo);
    EXPECT_EQ(cost_basis_method("lifo"), CostBasisMethod::Lifo);
    EXPECT_EQ(cost_basis_method("hifo"), CostBasisMethod::Hifo);
    EXPECT_EQ(cost_basis_method("specific"), CostBasisMethod::Fifo);
}

TEST(Lots, ReliefOrderPerMethodWithTies) {
    // Recorded out of date order, with a date tie (3, 4) and a basis tie (2, 5).
    const std::vector<Lot> open = {lot(3, "2025-02-01", 1, 110), lot(1, "2025-01-10", 1, 100),
                                   lot(4, "2025-02-01", 1, 90), lot(2, "2025-03-10", 1, 120),
                                   lot(5, "2025-01-20", 1, 120)};
    struct Case {
        CostBasisMethod method;
        std::vector<std::int64_t> order;
    };
    for (const Case& c : std::vector<Case>{
             {CostBasisMethod::Fifo, {1, 5, 3, 4, 2}},
             {CostBasisMethod::Lifo, {2, 4, 3, 5, 1}},
             // The same basis: the older purchase first.
             {CostBasisMethod::Hifo, {5, 2, 3, 1, 4}},
         })
        EXPECT_EQ(ids(relief_order(open, c.method)), c.order) << static_cast<int>(c.method);
}

TEST(Lots, FifoSaleClosesTheOldLotAndAccumulatesGainOnThePartOne) {
    auto lots = relief_order(january_and_march(), CostBasisMethod::Fifo);
    const ReliefResult first = relieve_lots(lots, 15, 130, "2025-06-01");
    ASSERT_EQ(first.changed.size(), 2u);
    EXPECT_EQ(first.unrelieved, 0.0);

    const Lot& jan = first.changed[0];
    EXPECT_EQ(jan.id, 1);
    EXPECT_TRUE(jan.is_closed);
    EXPECT_EQ(jan.shares_remaining, 0.0);
    EXPECT_EQ(jan.realized_gain, 300.0);
    EXPECT_EQ(jan.realized_gain_pct, 30.0);
    EXPECT_EQ(jan.closed_date, "2025-06-01");
    EXPECT_EQ(jan.sell_price_per_share, 130.0);
    EXPECT_EQ(jan.holding_period_days, 142);

    const Lot& mar = first.changed[1];
    EXPECT_FALSE(mar.is_closed);
    EXPECT_EQ(mar.shares_remaining, 5.0);
    EXPECT_EQ(mar.realized_gain, 50.0);
    // An open lot records no sale price, percent or holding period yet.
    EXPECT_EQ(mar.sell_price_per_share, std::nullopt);
    EXPECT_EQ(mar.realized_gain_pct, std::nullopt);
    EXPECT_EQ(mar.holding_period_days, std::nullopt);

    // The rest of March at 140: the lot's gain is both sales', the percent this sale's.
    const ReliefResult second = relieve_lots({mar}, 5, 140, "2025-07-01");
    ASSERT_EQ(second.changed.size(), 1u);
    EXPECT_TRUE(second.changed[0].is_closed);
    EXPECT_EQ(second.changed[0].realized_gain, 150.0);
    EXPECT_EQ(second.changed[0].realized_gain_pct, 16.6667);
    EXPECT_EQ(second.changed[0].holding_period_days, 113);
}

TEST(Lots, TheThreeMethodsOnOneHistory) {
    // The same sale of 15 at 130 on the same two lots.
    struct Case {
        CostBasisMethod method;
        std::int64_t closed_id;
        double closed_gain;
        double open_left;
        double open_gain;
    };
    for (const Case& c : std::vector<Case>{
             {CostBasisMethod::Fifo, 1, 300, 5, 50},
             {CostBasisMethod::Lifo, 2, 100, 5, 150},
             {CostBasisMethod::Hifo, 2, 100, 5, 150},
         }) {
        const auto r =
            relieve_lots(relief_order(january_and_march(), c.method), 15, 130, "2025-06-01");
        ASSERT_EQ(r.changed.size(), 2u);
        EXPECT_EQ(r.changed[0].id, c.closed_id);
        EXPECT_TRUE(r.changed[0].is_closed);
        EXPECT_EQ(r.changed[0].realized_gain, c.closed_gain);
        EXPECT_FALSE(r.changed[1].is_closed);
        EXPECT_EQ(r.changed[1].shares_remaining, c.open_left);
        EXPECT_EQ(r.changed[1].realized_gain, c.open_gain);
    }
}

TEST(Lots, ReliefEdges) {
    // Within the tolerance the sale closes the lot rather than leave a sliver open.
    auto r = relieve_lots({lot(1, "2025-01-10", 10, 100)}, 10.000005, 90, "2025-01-10");
    ASSERT_EQ(r.changed.size(), 1u);
    EXPECT_TRUE(r.changed[0].is_closed);
    EXPECT_EQ(r.changed[0].realized_gain, -100.0);
    EXPECT_EQ(r.changed[0].realized_gain_pct, -10.0);
    EXPECT_EQ(r.changed[0].holding_period_days, 0);  // sold the day it was bought
    EXPECT_LT(r.unrelieved, kShareTolerance);

    // A lot without basis: gain is the proceeds, the percent 0. A sale before the purchase date
    // holds 0 days.
    r = relieve_lots({lot(1, "2025-05-01", 4, 0)}, 4, 25, "2025-04-01");
    EXPECT_EQ(r.changed[0].realized_gain, 100.0);
    EXPECT_EQ(r.changed[0].realized_gain_pct, 0.0);
    EXPECT_EQ(r.changed[0].holding_period_days, 0);

    // More than the lots hold: what is left is reported, and lots after the sale is done stay
    // untouched.
    r = relieve_lots({lot(1, "2025-01-10", 2, 10), lot(2, "2025-01-11", 3, 10)}, 6, 10,
                     "2025-02-01");
    EXPECT_EQ(r.changed.size(), 2u);
    EXPECT_DOUBLE_EQ(r.unrelieved, 1.0);
    r = relieve_lots({lot(1, "2025-01-10", 2, 10), lot(2, "2025-01-11", 3, 10)}, 2, 10,
                     "2025-02-01");
    EXPECT_EQ(r.changed.size(), 1u);

    // Gains are kept to 4 decimals.
    r = relieve_lots({lot(1, "2025-01-10", 3, 1.0 / 3.0)}, 1, 0.5, "2025-02-01");
    EXPECT_EQ(r.changed[0].realized_gain, 0.1667);
}

TEST(Lots, BasisAndSalePricePerShare) {
    struct Case {
        double price, total, shares, per_share;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1000, 10, 100},  // the total over the shares when no price is given
             {95, 1000, 10, 95},  // a price wins over the total
             {0, 1000, 0, 0},     // no shares: no basis
         }) {
        EXPECT_EQ(lot_basis_per_share(c.price, c.total, c.shares), c.per_share);
        EXPECT_EQ(sell_price_per_share(c.price, c.total, c.shares), c.per_share);
    }
    EXPECT_TRUE(opens_lot("buy") && opens_lot("transfer_in") && opens_lot("reinvested_dividend"));
    EXPECT_FALSE(opens_lot("sell") || opens_lot("split") || opens_lot("dividend"));
}

TEST(Lots, SplitRatioFromMeta) {
    struct Case {
        std::optional<std::string> meta;
        std::optional<double> ratio;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 1.0},
             {"", 1.0},
             {"null", 1.0},
             {"{}", 1.0},
             {R"({"ratio": 2})", 2.0},
             {R"({"ratio": "3"})", 3.0},
             {R"({"ratio": 0.5})", 0.5},
             {R"({"ratio": "two"})", std::nullopt},
             {R"({"ratio": null})", std::nullopt},
             {"[2]", std::nullopt},
             {"{not json", std::nullopt},
         })
        EXPECT_EQ(split_ratio(c.meta), c.ratio) << c.meta.value_or("(null)");
}

TEST(Lots, SplitsAfterThePurchaseAdjustSharesAndBasis) {
    const std::vector<Split> splits = {{7, "2024-06-01", 2.0},
                                       {8, "2025-03-01", 2.0},
                                       {9, "2025-04-01", std::nullopt},
                                       {10, "2025-05-01", 0.0},
                                       {11, "2025-06-01", 3.0}};
    struct Case {
        const char* bought;
        double basis, shares;
        std::vector<std::int64_t> unreadable;
    };
    for (const Case& c : std::vector<Case>{
             {"2024-01-01", 100.0 / 12, 120, {9}},  // every split: 2 × 2 × 3
             {"2025-03-01", 100.0 / 3, 30, {9}},    // the split on the purchase day does not apply
             {"2025-04-15", 100.0 / 3, 30, {}},     // the unreadable one is before it
             {"2025-07-01", 100, 10, {}},           // none after
         }) {
        const SplitAdjusted a = apply_splits(splits, c.bought, 100, 10);
        EXPECT_DOUBLE_EQ(a.cost_basis_per_share, c.basis) << c.bought;
        EXPECT_DOUBLE_EQ(a.shares, c.shares) << c.bought;
        EXPECT_EQ(a.unreadable, c.unreadable) << c.bought;
    }
}

TEST(Lots, SplitInTheMiddleOfAHistory) {
    // Bought 10 at 100, split two-for-one, bought 10 more at 60, sold 15: the lots keep their
    // stored counts, so the sale takes all of the first lot and 5 of the second; what remains
    // reads as 5 shares at 60 (the split is before that lot) and the closed lot's gain is
    // measured on its stored basis.
    const std::vector<Split> splits = {{3, "2025-02-01", 2.0}};
    const auto r =
        relieve_lots(relief_order({lot(1, "2025-01-10", 10, 100), lot(2, "2025-03-01", 10, 60)},
                                  CostBasisMethod::Fifo),
                     15, 70, "2025-04-01");
    ASSERT_EQ(r.changed.size(), 2u);
    EXPECT_EQ(r.changed[0].realized_gain, -300.0);
    EXPECT_EQ(r.changed[1].realized_gain, 50.0);
    const SplitAdjusted rest =
        apply_splits(splits, r.changed[1].purchase_date, r.changed[1].cost_basis_per_share,
                     r.changed[1].shares_remaining);
    EXPECT_EQ(rest.shares, 5.0);
    EXPECT_EQ(rest.cost_basis_per_share, 60.0);
    // Before the sale, the first lot read as 20 shares at 50.
    const SplitAdjusted first = apply_splits(splits, "2025-01-10", 100, 10);
    EXPECT_EQ(first.shares, 20.0);
    EXPECT_EQ(first.cost_basis_per_share, 50.0);
}
