#pragma once
// The portfolio as the investments page shows it: the open lots turned into one position per
// account and ticker, valued at the cached price, with its gain, asset class and expense ratio;
// the realized gains and the tax-year summary of the closed lots; the price cache and the prices
// typed by hand; the user's asset classes and expense ratios.
//
// Two rules show everywhere: a holding with no price on record has no market value (it is never
// counted at cost), and lots with no cost basis are left out of the gain.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "core/database/session.h"
#include "core/invest/lots.h"

namespace tillhaven::invest {

// Settings keys.
inline constexpr const char* ASSET_CLASSES_SETTING = "inv_asset_classes_json";
inline constexpr const char* EXPENSE_RATIOS_PCT_SETTING = "inv_expense_ratios_pct_json";
// Ratios saved before their unit was stated: read only, emptied as percent values replace them.
inline constexpr const char* EXPENSE_RATIOS_OLD_SETTING = "inv_expense_ratios_json";

// An old expense ratio above this and at most UNCERTAIN_RATIO_HIGH may be a percent (0.02 %) or a
// fraction (2 %): the page asks.
inline constexpr double UNCERTAIN_RATIO_LOW = 0.01;
inline constexpr double UNCERTAIN_RATIO_HIGH = 0.03;
// A closed lot held this many days or more is long-term.
inline constexpr std::int64_t LONG_TERM_DAYS = 366;

// ---- The price cache ----

// A row of price_cache.
struct CachedPrice {
    std::string ticker;
    std::optional<double> price;
    std::optional<double> previous_close;
    std::optional<double> day_change;
    std::optional<double> day_change_pct;
    std::optional<std::string> company_name;
    std::optional<std::string> currency;
    std::optional<std::string> market_state;
    std::optional<std::string> last_updated;  // stored UTC text
    bool is_manual = false;
    std::optional<std::string> source;
};

// The cached price object, the one serializer of a cache row.
Json serialize_cached_price(const CachedPrice& p);
// Every cache row, by ticker.
std::vector<CachedPrice> cached_prices(db::Session& s);

// Sets a price by hand (ticker already trimmed and upper-cased, price > 0): an existing row gets
// the price, its day change against the previous close, the manual flag and the time, and keeps
// its source; a new row gets source "manual". The caller commits.
void set_manual_price(db::Session& s, std::string_view ticker, double price);

// ---- The user's maps ----

// The three settings the positions read, each a JSON object (empty when unset or unreadable).
struct PortfolioSettings {
    Json asset_classes = Json::object();   // ticker → class
    Json percent_ratios = Json::object();  // ticker → percent
    Json old_ratios = Json::object();      // ticker → number of uncertain unit
};

PortfolioSettings load_portfolio_settings(db::Session& s);

// A ticker's asset class: the user's, else the built-in one, else null.
Json asset_class_of(std::string_view ticker, const PortfolioSettings& settings);

struct ExpenseRatio {
    std::optional<double> ratio;        // a fraction of value: 0.0003 for 0.03 %
    std::optional<std::string> source;  // "yours" or "default"
    std::optional<double> unconfirmed;  // an old entry whose unit cannot be told
};

// A ticker's annual expense ratio: the user's percent, else an old entry whose unit can be told,
// else the built-in percent.
ExpenseRatio expense_ratio_of(std::string_view ticker, const PortfolioSettings& settings);

// Asset-class changes: every entry with a non-null value sets the upper-cased ticker, then every
// entry whose value is empty text, 0 or false goes. `map` is the stored map.
Json merge_asset_classes(Json map, const Json& changes);

// The expense-ratio answer: unit, the percent map, and the old entries still awaiting a unit.
Json expense_ratios_json(const PortfolioSettings& settings);

// The outcome of an expense-ratio change: the merged maps, or the refusal's message.
struct RatioChange {
    std::string refusal;
    Json percent_ratios;
    Json old_ratios;
};
// Reads an expense-ratio change (`{"unit": "percent", "ratios": {...}}`) against the stored maps.
RatioChange merge_expense_ratios(const PortfolioSettings& settings, const Json& body);

// ---- Positions ----

struct PositionLot {
    std::int64_t lot_id = 0;
    double shares = 0;      // split-adjusted
    double cost_basis = 0;  // per share, split-adjusted
    std::string purchase_date;
};

// Figures as the page shows them: already rounded.
struct Position {
    std::string ticker;
    std::optional<std::int64_t> account_id;
    std::string security_type;
    std::string company_name;
    double total_shares = 0;
    double avg_cost_basis = 0;
    double total_cost = 0;
    std::optional<double> current_price;
    std::optional<double> market_value;
    std::optional<double> unrealized_gain;
    std::optional<double> unrealized_pct;
    double day_change = 0;
    double day_change_pct = 0;
    bool priced = false;
    std::optional<std::string> price_date;  // "YYYY-MM-DD"
    bool price_manual = false;
    double no_basis_shares = 0;
    std::optional<double> gain_basis;
    std::vector<PositionLot> lots;
    Json asset_class;
    ExpenseRatio expense_ratio;
};

struct PortfolioSummary {
    double total_cost = 0;
    double total_market_value = 0;
    std::optional<double> total_gain;
    std::optional<double> total_gain_pct;
    double gain_basis = 0;
    std::size_t position_count = 0;
    Json unpriced = Json::array();
    Json no_basis = Json::array();
    std::optional<std::string> prices_from;
    std::optional<std::string> prices_to;
    std::vector<std::string> manual_prices;
};

struct Portfolio {
    std::vector<Position> positions;
    PortfolioSummary summary;
};

// The portfolio of `open_lots` (ordered by ticker, then purchase date), each lot adjusted by the
// splits of its ticker, valued at `prices` (by ticker). Splits whose ratio cannot be read are
// passed over and counted in `unreadable_splits`.
Portfolio value_positions(const std::vector<Lot>& open_lots,
                          const std::map<std::string, std::vector<Split>>& splits,
                          const std::map<std::string, CachedPrice>& prices,
                          const PortfolioSettings& settings, int* unreadable_splits = nullptr);

// The position and summary objects, written as text (a portfolio may hold thousands of lots);
// the Json forms are the same objects as documents.
void write_position(JsonWriter& w, const Position& p);
void write_portfolio_summary(JsonWriter& w, const PortfolioSummary& s);
// `{"positions": [...], "summary": {...}}`.
void write_portfolio(JsonWriter& w, const Portfolio& p);
Json serialize_position(const Position& p);
Json serialize_portfolio_summary(const PortfolioSummary& s);

// The positions and their summary, optionally of one account. Unless `skip_refresh`, the stale
// prices are refreshed first (which commits them); a refresh that fails is logged and the cache
// is used as it is. Shared by the positions route and the allocation-drift writer, so both see
// the same market values.
Portfolio _compute_portfolio_positions(db::Session& s, std::optional<std::int64_t> account_id,
                                       bool skip_refresh);

// ---- Realized gains and the tax summary ----

bool is_long_term(const Lot& closed);

// The realized-gain row of a closed lot, the one serializer of it (written as text: a history
// may close tens of thousands of lots); the Json form is the same object as a document.
void write_realized_lot(JsonWriter& w, const Lot& closed);
Json serialize_realized_lot(const Lot& closed);

// The rows of `closed` (newest first) with their summary: `{"lots": [...], "summary": {...}}`.
void write_realized_gains(JsonWriter& w, const std::vector<Lot>& closed);
Json realized_gains_json(const std::vector<Lot>& closed);

// Closed lots grouped by the year of their closing date, newest year first.
Json tax_summary_json(const std::vector<Lot>& closed);

}  // namespace tillhaven::invest
