// The portfolio's pure rules: open lots valued into positions (splits, lots without basis,
// unpriced holdings, the sort, the roundings and the summary), asset classes and expense ratios
// with the old ratios of uncertain unit, the changes to both maps, and the realized-gain and
// tax-year readings of closed lots.
#include <gtest/gtest.h>

#include "core/invest/portfolio.h"

using namespace tillhaven;
using namespace tillhaven::invest;

namespace {

// Builds an open lot whose original and remaining shares are equal, as if no sale had touched it.
// The account is 1 unless given.
Lot lot(std::int64_t id, const char* ticker, const char* bought, double shares, double basis,
        std::int64_t account = 1) {
    Lot l;
    l.id = id;
    l.account_id = account;
    l.ticker = ticker;
    l.shares_original = l.shares_remaining = shares;
    l.cost_basis_per_share = basis;
    l.purchase_date = bought;
    return l;
}

// A null price makes the row an unpriced holding. A null updated leaves last_updated unset.
CachedPrice price(const char* ticker, std::optional<double> p, const char* updated = nullptr,
                  bool manual = false) {
    CachedPrice c;
    c.ticker = ticker;
    c.price = p;
    if (updated) c.last_updated = updated;
    c.is_manual = manual;
    return c;
}

// Keyed by ticker, so a later row for the same ticker replaces an earlier one.
std::map<std::string, CachedPrice> prices(std::initializer_list<CachedPrice> rows) {
    std::map<std::string, CachedPrice> out;
    for (const CachedPrice& c : rows) out[c.ticker] = c;
    return out;
}

// Reorders the arguments for value_positions, which takes splits before the price cache; splits
// and settings default to empty.
Portfolio value(const std::vector<Lot>& lots, const std::map<std::string, CachedPrice>& cache,
                const std::map<std::string, std::vector<Split>>& splits = {},
                const PortfolioSettings& settings = {}) {
    return value_positions(lots, splits, cache, settings);
}

std::vector<std::string> tickers(const Portfolio& p) {
    std::vector<std::string> out;
    for (const Position& pos : p.positions) out.push_back(pos.ticker);
    return out;
}

// The three texts are, in order, the asset class map, the percent ratio map and the old ratio map
// of uncertain unit.
PortfolioSettings with(const char* asset_classes, const char* percent, const char* old) {
    return {*parse_json(asset_classes), *parse_json(percent), *parse_json(old)};
}

// A closed lot of 10 shares bought at 100 and sold at 120, with 20 percent recorded. The gain and
// days are supplied by the caller, and a null closing date leaves closed_date unset.
Lot closed(std::int64_t id, const char* ticker, const char* closed_on, std::optional<double> gain,
           std::optional<std::int64_t> days) {
    Lot l = lot(id, ticker, "2024-01-10", 10, 100);
    l.shares_remaining = 0;
    l.is_closed = true;
    if (closed_on) l.closed_date = closed_on;
    l.sell_price_per_share = 120;
    l.realized_gain = gain;
    l.realized_gain_pct = 20;
    l.holding_period_days = days;
    return l;
}

}  // namespace

// The two valuation rules together: a holding without a price adds nothing to the market value,
// and a lot without basis adds shares and market value but no cost and no gain.
TEST(PortfolioValuation, UnpricedHoldingsAndLotsWithoutBasis) {
    // VTI holds 10 shares at 100 plus 5 with no basis: 15 shares, cost 1000, and an average of
    // 1000 / 15 = 66.6667 over all 15. Market value is 15 × 150 = 2250, but the gain counts only
    // the basis shares: 1500 − 1000 = 500, or 50 percent. BND is 2 × 40 − 100 = −20. AAA's price
    // of 0 leaves it unpriced, so it sorts last.
    const Portfolio p =
        value({lot(1, "AAA", "2025-01-02", 3, 10), lot(2, "BND", "2025-01-02", 2, 50, 2),
               lot(3, "VTI", "2025-01-02", 10, 100), lot(4, "VTI", "2025-02-02", 5, 0)},
              prices({price("VTI", 150, "2026-03-01 14:00:00.000000"),
                      price("BND", 40, "2026-03-02 09:00:00"), price("AAA", 0)}));
    ASSERT_EQ(tickers(p), (std::vector<std::string>{"VTI", "BND", "AAA"}));

    const Position& vti = p.positions[0];
    EXPECT_EQ(vti.total_shares, 15.0);
    EXPECT_EQ(vti.total_cost, 1000.0);
    EXPECT_EQ(vti.avg_cost_basis, 66.6667);
    EXPECT_EQ(vti.market_value, 2250.0);
    EXPECT_EQ(vti.unrealized_gain, 500.0);  // on the ten shares with basis only
    EXPECT_EQ(vti.unrealized_pct, 50.0);
    EXPECT_EQ(vti.gain_basis, 1000.0);
    EXPECT_EQ(vti.no_basis_shares, 5.0);
    // The price date is the date part of last_updated; the time and fractional seconds are
    // dropped.
    EXPECT_EQ(vti.price_date, "2026-03-01");

    const Position& bnd = p.positions[1];
    EXPECT_EQ(bnd.unrealized_gain, -20.0);
    EXPECT_EQ(bnd.unrealized_pct, -20.0);
    EXPECT_EQ(bnd.no_basis_shares, 0.0);

    // A cached price of 0 is no price.
    const Position& aaa = p.positions[2];
    EXPECT_FALSE(aaa.priced);
    EXPECT_EQ(aaa.current_price, std::nullopt);
    EXPECT_EQ(aaa.market_value, std::nullopt);
    EXPECT_EQ(aaa.unrealized_gain, std::nullopt);
    EXPECT_EQ(aaa.unrealized_pct, std::nullopt);
    EXPECT_EQ(aaa.gain_basis, std::nullopt);
    EXPECT_EQ(aaa.price_date, std::nullopt);
    EXPECT_EQ(aaa.total_cost, 30.0);

    // Cost sums every position: 1000 + 100 + 30 = 1130. Market value and gain basis skip unpriced
    // AAA: 2250 + 80 = 2330 and 1000 + 100 = 1100. The gain is 500 − 20 = 480, and 480 / 1100 =
    // 43.636 rounds to 43.64.
    const PortfolioSummary& s = p.summary;
    EXPECT_EQ(s.total_cost, 1130.0);
    EXPECT_EQ(s.total_market_value, 2330.0);
    EXPECT_EQ(s.total_gain, 480.0);
    EXPECT_EQ(s.gain_basis, 1100.0);
    EXPECT_EQ(s.total_gain_pct, 43.64);
    EXPECT_EQ(s.position_count, 3u);
    EXPECT_EQ(dump_json(s.unpriced), R"([{"ticker":"AAA","shares":3.0,"account_id":1}])");
    EXPECT_EQ(dump_json(s.no_basis), R"([{"ticker":"VTI","shares":5.0}])");
    // The earliest and latest price dates among priced positions.
    EXPECT_EQ(s.prices_from, "2026-03-01");
    EXPECT_EQ(s.prices_to, "2026-03-02");
}

// When no position has a gain, the summary's gain and percent are null, while gain_basis stays 0
// and prices_from is null.
TEST(PortfolioValuation, NoGainAnywhereLeavesTheSummaryGainNull) {
    struct Case {
        const char* name;
        std::vector<Lot> lots;
        std::map<std::string, CachedPrice> cache;
    };
    const std::vector<Case> cases = {
        {"nothing held", {}, {}},
        {"unpriced", {lot(1, "VTI", "2025-01-02", 10, 100)}, {}},
        {"priced without basis", {lot(1, "VTI", "2025-01-02", 10, 0)}, prices({price("VTI", 150)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortfolioSummary s = value(c.lots, c.cache).summary;
        EXPECT_EQ(s.total_gain, std::nullopt);
        EXPECT_EQ(s.total_gain_pct, std::nullopt);
        EXPECT_EQ(s.gain_basis, 0.0);
        EXPECT_EQ(s.prices_from, std::nullopt);
    }
    // Priced without basis: market value, but the shares are all "no basis".
    const Portfolio p = value({lot(1, "VTI", "2025-01-02", 10, 0)}, prices({price("VTI", 150)}));
    EXPECT_EQ(p.summary.total_market_value, 1500.0);
    EXPECT_EQ(dump_json(p.summary.no_basis), R"([{"ticker":"VTI","shares":10.0}])");
    // A position's gain_basis is null when it has no basis shares, unlike the summary's 0.
    EXPECT_EQ(p.positions[0].gain_basis, std::nullopt);
}

TEST(PortfolioValuation, SplitsAfterThePurchaseAdjustSharesBasisAndLots) {
    const std::map<std::string, std::vector<Split>> splits = {
        {"VTI",
         {{1, "2024-06-01", 4.0},
          {2, "2025-01-10", 3.0},
          {3, "2025-06-01", 2.0},
          {4, "2025-07-01", std::nullopt}}},
    };
    // One lot bought before the 2-for-1 only, one bought on the day of the 3-for-1 (which
    // therefore does not apply to it), one bought after every split.
    const Portfolio p =
        value({lot(7, "VTI", "2025-01-10", 10, 100), lot(8, "VTI", "2025-08-01", 1, 60)},
              prices({price("VTI", 60)}), splits);
    // Lot 7 was bought on the day of the 3-for-1, so only the later 2-for-1 applies: 20 shares at
    // 50. Lot 8 stays 1 share at 60. That gives 21 shares, cost 1000 + 60 = 1060, market 21 × 60 =
    // 1260 and gain 200.
    ASSERT_EQ(p.positions.size(), 1u);
    const Position& vti = p.positions[0];
    EXPECT_EQ(vti.total_shares, 21.0);
    EXPECT_EQ(vti.total_cost, 1060.0);
    EXPECT_EQ(vti.market_value, 1260.0);
    EXPECT_EQ(vti.unrealized_gain, 200.0);
    ASSERT_EQ(vti.lots.size(), 2u);
    EXPECT_EQ(vti.lots[0].lot_id, 7);
    EXPECT_EQ(vti.lots[0].shares, 20.0);
    EXPECT_EQ(vti.lots[0].cost_basis, 50.0);
    EXPECT_EQ(vti.lots[0].purchase_date, "2025-01-10");
    EXPECT_EQ(vti.lots[1].shares, 1.0);
    EXPECT_EQ(vti.lots[1].cost_basis, 60.0);

    int unreadable = 0;
    // The optional last argument receives a count of unreadable splits. The split with no ratio,
    // dated after lot 7's purchase, makes it 1, even with an empty price cache.
    value_positions({lot(7, "VTI", "2025-01-10", 10, 100)}, splits, {}, {}, &unreadable);
    EXPECT_EQ(unreadable, 1);
}

TEST(PortfolioValuation, GroupsByAccountAndTickerSortsAndDropsDustPositions) {
    // Positions group by account and ticker. BND is worth 4000; VTI in account 1 is 2250 and in
    // account 2 is 150. DUST holds fewer shares than the tolerance and yields no position, so five
    // remain.
    const Portfolio p = value(
        {
            lot(1, "AAA", "2025-01-01", 1, 1),           // unpriced
            lot(2, "BND", "2025-01-01", 100, 50),        // 100 × 40 = 4000
            lot(3, "DUST", "2025-01-01", 0.000009, 10),  // below the share tolerance
            lot(4, "VTI", "2025-01-01", 10, 100, 1),     // (10 + 5) × 150 = 2250
            lot(5, "VTI", "2025-01-01", 1, 100, 2),      // another account: its own position
            lot(6, "VTI", "2025-02-01", 5, 100, 1),      // same account: the same position
            lot(7, "ZZZ", "2025-01-01", 1, 1),           // unpriced
        },
        prices({price("VTI", 150), price("BND", 40), price("DUST", 1)}));
    // Priced by market value, highest first; the unpriced after them in ticker order.
    EXPECT_EQ(tickers(p), (std::vector<std::string>{"BND", "VTI", "VTI", "AAA", "ZZZ"}));
    EXPECT_EQ(p.positions[1].account_id, 1);
    EXPECT_EQ(p.positions[1].total_shares, 15.0);
    EXPECT_EQ(p.positions[1].lots.size(), 2u);
    EXPECT_EQ(p.positions[2].account_id, 2);
    EXPECT_EQ(p.positions[2].total_shares, 1.0);
    EXPECT_EQ(p.summary.position_count, 5u);
    EXPECT_EQ(p.summary.unpriced.size(), 2u);
}

// Total shares round to 5 decimals and lot shares to 6. Prices, average basis, lot basis and day
// change round to 4; market value, total cost and day change percent round to 2. Market value is
// computed from the unrounded shares and price, then rounded.
TEST(PortfolioValuation, FiguresAreRoundedAsThePageShowsThem) {
    CachedPrice c = price("VTI", 123.456789, "2026-03-01T23:59:59", true);
    c.day_change = 1.234567;
    c.day_change_pct = 2.345678;
    c.company_name = "Total Market";
    const Portfolio p = value({lot(1, "VTI", "2025-01-01", 1.0 / 3, 100.123456789),
                               lot(2, "VTI", "2025-02-01", 1.0 / 7, 100)},
                              prices({c}));
    const Position& vti = p.positions[0];
    EXPECT_EQ(vti.total_shares, 0.47619);  // 0.476190476...
    EXPECT_EQ(vti.current_price, 123.4568);
    EXPECT_EQ(vti.market_value, 58.79);  // 0.476190476 × 123.456789 = 58.7889...
    EXPECT_EQ(vti.total_cost, 47.66);    // 33.3745 + 14.2857
    EXPECT_EQ(vti.avg_cost_basis, 100.0864);
    EXPECT_EQ(vti.day_change, 1.2346);
    EXPECT_EQ(vti.day_change_pct, 2.35);
    EXPECT_EQ(vti.company_name, "Total Market");
    EXPECT_TRUE(vti.price_manual);
    EXPECT_EQ(vti.lots[0].shares, 0.333333);
    EXPECT_EQ(vti.lots[0].cost_basis, 100.1235);
    EXPECT_EQ(p.summary.manual_prices, std::vector<std::string>{"VTI"});

    // Unpriced: no day change whatever the cache row holds, the cached name still shown.
    CachedPrice stale = price("VTI", std::nullopt);
    // An unpriced row has its day change shown as 0 whatever the cache holds, while the company
    // name still comes through.
    stale.day_change = 3;
    stale.day_change_pct = 2;
    stale.company_name = "Total Market";
    const Position u = value({lot(1, "VTI", "2025-01-01", 1, 1)}, prices({stale})).positions[0];
    EXPECT_EQ(u.day_change, 0.0);
    EXPECT_EQ(u.day_change_pct, 0.0);
    EXPECT_EQ(u.company_name, "Total Market");
    EXPECT_FALSE(u.price_manual);
}

TEST(PortfolioValuation, PriceDatesAndManualTickersAcrossPositions) {
    const Portfolio p =
        value({lot(1, "AAA", "2025-01-01", 1, 1), lot(2, "BBB", "2025-01-01", 1, 1),
               lot(3, "BBB", "2025-01-01", 1, 1, 2), lot(4, "CCC", "2025-01-01", 1, 1)},
              prices({price("AAA", 5, "2026-02-10 08:00:00", false),
                      price("BBB", 5, "2026-01-31 08:00:00", true),
                      price("CCC", 5, "2026-03-05 08:00:00", true)}));
    // The range spans every priced position. manual_prices names BBB once, though it is held in
    // two accounts and so forms two positions.
    EXPECT_EQ(p.summary.prices_from, "2026-01-31");
    EXPECT_EQ(p.summary.prices_to, "2026-03-05");
    EXPECT_EQ(p.summary.manual_prices, (std::vector<std::string>{"BBB", "CCC"}));
}

TEST(PortfolioValuation, SerializersKeepTheirKeyOrder) {
    // An empty cache leaves the only position unpriced; the key order is still the full list.
    const Portfolio p = value({lot(1, "VTI", "2025-01-01", 1, 1)}, {});
    const Json position = serialize_position(p.positions[0]);
    const Json summary = serialize_portfolio_summary(p.summary);
    std::vector<std::string> keys;
    // items() is expected to yield keys in the order the serializer wrote them, and these lists
    // pin that order.
    for (const auto& [k, v] : position.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ticker",
                                              "account_id",
                                              "security_type",
                                              "company_name",
                                              "total_shares",
                                              "avg_cost_basis",
                                              "total_cost",
                                              "current_price",
                                              "market_value",
                                              "unrealized_gain",
                                              "unrealized_pct",
                                              "day_change",
                                              "day_change_pct",
                                              "priced",
                                              "price_stale",
                                              "price_date",
                                              "price_manual",
                                              "no_basis_shares",
                                              "gain_basis",
                                              "lots",
                                              "asset_class",
                                              "expense_ratio",
                                              "expense_ratio_source",
                                              "expense_ratio_unconfirmed"}));
    keys.clear();
    for (const auto& [k, v] : summary.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"total_cost", "total_market_value", "total_gain",
                                              "total_gain_pct", "gain_basis", "position_count",
                                              "unpriced", "no_basis", "prices_from", "prices_to",
                                              "manual_prices"}));
}

// The user's map is consulted first, with its entry winning even over a built-in class. A user
// entry of null gives null, and a ticker in neither map also gives null.
TEST(PortfolioMaps, AssetClassUserMapThenBuiltIn) {
    const PortfolioSettings s =
        with(R"({"VTI": "us_equity", "BND": "bonds", "NUL": null})", "{}", "{}");
    EXPECT_EQ(asset_class_of("VTI", s), "us_equity");
    EXPECT_EQ(asset_class_of("BND", s), "bonds");  // the user's class wins over the built-in one
    EXPECT_EQ(asset_class_of("BNDX", s), "fixed_income");
    EXPECT_EQ(asset_class_of("VWO", s), "international_equity");
    EXPECT_EQ(asset_class_of("IYR", s), "real_estate");
    EXPECT_EQ(asset_class_of("NUL", s), Json(nullptr));
    EXPECT_EQ(asset_class_of("QQQ", s), Json(nullptr));
}

// A percent map value is divided by 100: 0.05 becomes 0.0005. An old entry above 0.01 and up to
// 0.03 could be a percent or a fraction, so it yields no ratio and is reported as unconfirmed.
// Outside that range an old entry is read as a percent: 0.5 becomes 0.005. A percent entry hides
// any old entry, and built-in ratios carry the source default.
TEST(PortfolioMaps, ExpenseRatioFromPercentMapOldMapOrBuiltIn) {
    const PortfolioSettings s =
        with("{}", R"({"VOO": 0.05, "ABC": 0.02})",
             R"({"ABC": 0.02, "TWO": 0.02, "EDGE": 0.03, "LOW": 0.01, "HALF": 0.5,
                 "TINY": 0.005, "VTI": 0.1, "TEXT": "n/a"})");
    struct Case {
        const char* ticker;
        std::optional<double> ratio;
        std::optional<std::string> source;
        std::optional<double> unconfirmed;
    } cases[] = {
        {"VOO", 0.0005, "yours", {}},    // the percent map wins over the built-in 0.03
        {"ABC", 0.0002, "yours", {}},    // and over an old entry
        {"TWO", {}, {}, 0.02},           // 0.02 % or 2 %: only the user can say
        {"EDGE", {}, {}, 0.03},          // the top of the uncertain range
        {"LOW", 0.0001, "yours", {}},    // the bottom is outside it
        {"HALF", 0.005, "yours", {}},    // above 0.03 it can only be a percent
        {"TINY", 0.00005, "yours", {}},  // and at 0.01 or below too
        {"VTI", 0.001, "yours", {}},     // an old entry wins over the built-in
        {"SPY", 0.000945, "default", {}},
        {"QQQ", 0.002, "default", {}},
        {"ZZZ", {}, {}, {}},
        {"TEXT", {}, {}, {}},  // an old entry that is not a number is no entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticker);
        const ExpenseRatio r = expense_ratio_of(c.ticker, s);
        // Presence is asserted first so the value is read only when it exists; the division by 100
        // leaves float error, hence EXPECT_DOUBLE_EQ.
        ASSERT_EQ(r.ratio.has_value(), c.ratio.has_value());
        if (c.ratio) {
            EXPECT_DOUBLE_EQ(*r.ratio, *c.ratio);
        }
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.unconfirmed, c.unconfirmed);
    }
    // The answer of the GET: the old entries awaiting a unit, only for tickers without a percent.
    EXPECT_EQ(dump_json(expense_ratios_json(s)),
              R"({"unit":"percent","ratios":{"VOO":0.05,"ABC":0.02},)"
              R"("unconfirmed":{"TWO":0.02,"EDGE":0.03}})");
}

// Changed tickers are upper-cased. An empty string, 0, false or null removes the entry; any other
// value replaces it. A change set that is not an object leaves the stored map alone.
TEST(PortfolioMaps, AssetClassChanges) {
    struct Case {
        const char* stored;
        const char* changes;
        const char* result;
    } cases[] = {
        {"{}", R"({"vti": "us_equity", "Bnd": "bonds"})", R"({"VTI":"us_equity","BND":"bonds"})"},
        {R"({"VTI":"us_equity","BND":"bonds","GLD":"gold","SLV":"metal"})",
         R"({"vti": "", "bnd": 0, "gld": false, "slv": null})", R"({"SLV":"metal"})"},
        {R"({"VTI":"us_equity"})", R"({"VTI": "total_market"})", R"({"VTI":"total_market"})"},
        // Not an object: nothing changes.
        {R"({"VTI":"us_equity"})", R"(["VTI"])", R"({"VTI":"us_equity"})"},
        // Entries already stored with a clearing value go too.
        {R"({"VTI":"","BND":"bonds"})", "{}", R"({"BND":"bonds"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes);
        EXPECT_EQ(dump_json(merge_asset_classes(*parse_json(c.stored), *parse_json(c.changes))),
                  c.result);
    }
}

// A change must say unit percent and give ratios as an object. Each value must be a number or
// numeric text from 0 to 100 inclusive, and one bad value refuses the whole change, even when the
// others are valid.
TEST(PortfolioMaps, ExpenseRatioChangesRefuseOrMergeIntoThePercentMap) {
    const std::string shape =
        R"(send {"unit": "percent", "ratios": {ticker: percent}} - e.g. 0.03 for a 0.03% fund)";
    const PortfolioSettings s = with("{}", R"({"VOO": 0.03})", R"({"VTI": 0.02, "BND": 0.5})");
    struct Case {
        const char* body;
        std::string refusal;
    } refusals[] = {
        {"{}", shape},
        {R"({"ratios": {"VTI": 0.03}})", shape},
        {R"({"unit": "fraction", "ratios": {"VTI": 0.03}})", shape},
        {R"({"unit": "percent", "ratios": [0.03]})", shape},
        {R"({"unit": "percent"})", shape},
        {"[]", shape},
        {R"({"unit": "percent", "ratios": {"VTI": 0.03, "BND": "cheap"}})",
         "each expense ratio is a number, in percent"},
        {R"({"unit": "percent", "ratios": {"VTI": [1]}})",
         "each expense ratio is a number, in percent"},
        {R"({"unit": "percent", "ratios": {"VTI": -0.01}})",
         "an expense ratio is a percent between 0 and 100"},
        {R"({"unit": "percent", "ratios": {"VTI": 100.5}})",
         "an expense ratio is a percent between 0 and 100"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(merge_expense_ratios(s, *parse_json(c.body)).refusal, c.refusal);
    }

    // The keys are upper-cased and the numeric text "0.2" becomes 0.2. Both bounds, 0 and 100, are
    // accepted, and the new entries follow VOO in the percent map.
    const RatioChange ok = merge_expense_ratios(
        s, *parse_json(R"({"unit": "percent", "ratios": {"vti": 0.03, "Qqq": "0.2", "BND": null,
                                                          "ZERO": 0, "ALL": 100}})"));
    EXPECT_EQ(ok.refusal, "");
    EXPECT_EQ(dump_json(ok.percent_ratios),
              R"({"VOO":0.03,"VTI":0.03,"QQQ":0.2,"ZERO":0.0,"ALL":100.0})");
    // A null value changes nothing, so the old BND entry stays.
    EXPECT_EQ(dump_json(ok.old_ratios), R"({"BND":0.5})");
}

// A holding is long-term from 366 days; 365 and a null period are both short-term. The flag and
// the serialized row's label must agree.
TEST(PortfolioGains, TermIsLongFromThreeHundredSixtySixDays) {
    struct Case {
        std::optional<std::int64_t> days;
        bool long_term;
    } cases[] = {{365, false}, {366, true}, {0, false}, {std::nullopt, false}, {1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days.value_or(-1));
        EXPECT_EQ(is_long_term(closed(1, "VTI", "2025-01-09", 1, c.days)), c.long_term);
        const Json row = serialize_realized_lot(closed(1, "VTI", "2025-01-09", 1, c.days));
        EXPECT_EQ(row["is_long_term"], c.long_term);
        EXPECT_EQ(row["term_label"], c.long_term ? "Long-term" : "Short-term");
    }
}

// Shares sold are original less remaining, 10 − 2.5 = 7.5 for the partial lot. Rows keep the raw
// gain (200.004) while the summary rounds to two decimals: long 200.0, short −50.1, and total
// 149.904 shown as 149.9. The partial lot's null gain and days still count it, making 3.
TEST(PortfolioGains, RealizedGainsRowsAndSummary) {
    Lot partial = closed(3, "BND", "2024-07-01", std::nullopt, std::nullopt);
    partial.shares_original = 10;
    partial.shares_remaining = 2.5;  // a lot read as it is, even before its last sale
    partial.closed_date.reset();
    const Json out = realized_gains_json({closed(1, "VTI", "2025-01-10", 200.004, 366),
                                          closed(2, "VTI", "2025-01-09", -50.1, 365), partial});
    EXPECT_EQ(dump_json(out["lots"][0]),
              R"({"id":1,"ticker":"VTI","account_id":1,"shares_sold":10.0,)"
              R"("cost_basis_per_share":100.0,"sell_price_per_share":120.0,)"
              R"("realized_gain":200.004,"realized_gain_pct":20.0,"purchase_date":"2024-01-10",)"
              R"("sell_date":"2025-01-10","holding_period_days":366,"is_long_term":true,)"
              R"("term_label":"Long-term"})");
    EXPECT_EQ(out["lots"][2]["shares_sold"], 7.5);
    EXPECT_EQ(out["lots"][2]["sell_date"], nullptr);
    EXPECT_EQ(out["lots"][2]["realized_gain"], nullptr);
    EXPECT_EQ(out["lots"][2]["holding_period_days"], nullptr);
    EXPECT_EQ(dump_json(out["summary"]),
              R"({"total_gain":149.9,"short_term":-50.1,"long_term":200.0,"count":3})");
    // With no lots the summary holds zeros, not nulls.
    EXPECT_EQ(dump_json(realized_gains_json({})),
              R"({"lots":[],"summary":{"total_gain":0.0,"short_term":0.0,"long_term":0.0,)"
              R"("count":0}})");
}

TEST(PortfolioGains, TaxSummaryByClosingYearNewestFirst) {
    const Json out = tax_summary_json({
        closed(1, "VTI", "2023-06-01", 50, 92), closed(2, "VTI", "2025-01-09", 200, 365),
        closed(3, "BND", "2025-12-31", -100.554, 366),
        closed(4, "BND", "2025-03-01", std::nullopt, 400),  // a null gain counts as 0
        closed(5, "BND", nullptr, 999, 400),                // no closing date: no tax year
    });
    // Lots group by closing year, newest first, and the lot with no closing date is left out. For
    // the later year, short-term is 200 (365 days) and long-term is −100.554 plus the null gain as
    // 0, giving −100.55. The total 99.446 rounds to 99.45 across 3 lots.
    EXPECT_EQ(dump_json(out),
              R"([{"year":2025,"short_term":200.0,"long_term":-100.55,"total":99.45,"lots":3},)"
              R"({"year":2023,"short_term":50.0,"long_term":0.0,"total":50.0,"lots":1}])");
    EXPECT_EQ(dump_json(tax_summary_json({})), "[]");
}
