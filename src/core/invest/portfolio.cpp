/*
 * Values open lots into positions and a portfolio summary, keeps the price cache, reads and merges
 * the user's asset-class and expense-ratio settings, and reports realized gains and a per-year tax
 * summary of closed lots. _compute_portfolio_positions is the entry path. It reads the open lots,
 * optionally refreshes prices, loads cached prices, splits and settings, and hands them to
 * value_positions. value_positions groups lots by account and ticker, split-adjusts each lot,
 * values each holding, sorts and summarizes. Output goes through JsonWriter functions; the
 * serialize_ forms parse that output back into Json.
 */
#include "core/invest/portfolio.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/money.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/invest/investments.h"
#include "core/invest/price_engine.h"

namespace tillhaven::invest {

namespace {

// The API's own logger: the portfolio is read on behalf of its routes.
const Logger& logger() {
    return get_logger("tillhaven");
}

// Classes of the common funds, for tickers the user has not classed.
const std::map<std::string_view, std::string_view>& builtin_asset_classes() {
    // The lambda runs once, on the first call; later calls return the same map.
    static const std::map<std::string_view, std::string_view> classes = [] {
        std::map<std::string_view, std::string_view> m;
        for (auto t : {"BND", "BNDX", "AGG", "TLT", "IEF", "SHY", "VTIP", "VGLT", "VCIT"})
            m[t] = "fixed_income";
        for (auto t : {"VXUS", "VEU", "EFA", "EEM", "SCHE", "VWO", "VYMI", "IEFA"})
            m[t] = "international_equity";
        for (auto t : {"VNQ", "VNQI", "REZ", "SCHH", "IYR"}) m[t] = "real_estate";
        return m;
    }();
    return classes;
}

// Published expense ratios of the common funds, in percent.
const std::map<std::string_view, double>& builtin_expense_ratios_pct() {
    // Values are in percent; expense_ratio_of divides them by 100 before answering.
    static const std::map<std::string_view, double> ratios = {
        {"VOO", 0.03},   {"VTI", 0.03},  {"VUG", 0.04},  {"VTV", 0.04},  {"VXUS", 0.07},
        {"BND", 0.03},   {"VNQ", 0.13},  {"VWO", 0.08},  {"EFA", 0.07},  {"EEM", 0.68},
        {"SCHB", 0.03},  {"SCHA", 0.04}, {"SCHG", 0.04}, {"SCHD", 0.06}, {"IVV", 0.03},
        {"SPY", 0.0945}, {"QQQ", 0.2},   {"GLD", 0.4},   {"SLV", 0.5}};
    return ratios;
}

// An absent value becomes a JSON null (a default-constructed Json), so the key is still present.
Json opt(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

Json opt(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json();
}

Json opt(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json();
}

// A setting holding a JSON object; an empty object when unset or not an object.
Json object_setting(db::Session& s, const char* key) {
    // A setting that is unset, does not parse, or is not an object reads as an empty object, so a
    // corrupt setting acts as having no entries.
    if (auto text = db::setting_value(s, key))
        if (auto v = parse_json(*text); v && v->is_object()) return std::move(*v);
    return Json::object();
}

// A map entry's number, or nullopt when absent or not a number.
std::optional<double> map_number(const Json& map, std::string_view ticker) {
    // The lookup is by exact key; the merge functions store tickers upper-cased.
    auto it = map.find(std::string(ticker));
    if (it == map.end() || it->is_null()) return std::nullopt;
    // number_value throws std::invalid_argument for a non-number, which is answered here as
    // nullopt.
    try {
        return number_value(*it);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

template <class T>
void put(JsonWriter& w, const char* key, const std::optional<T>& v) {
    w.key(key);
    if (v)
        w.value(*v);
    else
        w.null();
}

// The document form of what a writer function writes, for small answers and tests.
template <class Write>
Json written(Write write) {
    JsonWriter w;
    write(w);
    // Parses the writer's own output back; the dereference relies on the writer having produced
    // valid JSON.
    return *parse_json(w.take());
}

// Decides which stored values from the old expense-ratio setting are reported as unconfirmed
// rather than used.
bool unit_uncertain(double v) {
    return v > UNCERTAIN_RATIO_LOW && v <= UNCERTAIN_RATIO_HIGH;
}

// A stored UTC date-time as ISO text; text that does not read as one is answered as stored.
Json iso_datetime(const std::optional<std::string>& stored) {
    if (!stored) return nullptr;
    auto dt = parse_iso_datetime(trim(*stored));
    return dt ? Json(format_iso_datetime(*dt)) : Json(*stored);
}

// Unlike iso_datetime, text that does not read as a date-time gives nullopt here, and only the
// date part is kept.
std::optional<std::string> iso_date(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto dt = parse_iso_datetime(trim(*stored));
    if (!dt) return std::nullopt;
    return format_iso_date(Date{dt->year, dt->month, dt->day});
}

// Column positions follow the SELECT in cached_prices; is_manual arrives there as 0 or 1 after
// COALESCE.
CachedPrice read_cached_price(const db::Statement& st) {
    CachedPrice p;
    p.ticker = st.col_text(0);
    p.price = st.col_opt_double(1);
    p.previous_close = st.col_opt_double(2);
    p.day_change = st.col_opt_double(3);
    p.day_change_pct = st.col_opt_double(4);
    p.company_name = st.col_opt_text(5);
    p.currency = st.col_opt_text(6);
    p.market_state = st.col_opt_text(7);
    p.last_updated = st.col_opt_text(8);
    p.is_manual = st.col_int(9) != 0;
    p.source = st.col_opt_text(10);
    return p;
}

// What one position gathers from its lots before it is valued.
struct Holding {
    // Separate basis sums leave out lots with a zero basis, so they do not inflate the unrealized
    // gain.
    Position position;
    double shares = 0;
    double cost = 0;
    double basis_shares = 0;  // shares of lots with a positive basis
    double basis_cost = 0;
};

void value_holding(Holding& h, const std::map<std::string, CachedPrice>& prices,
                   const PortfolioSettings& settings) {
    Position& p = h.position;
    p.total_shares = round_to(h.shares, 6);
    p.total_cost = round_to(h.cost, 2);
    // The average is over all shares, zero-basis ones included: 10 shares at 5 and 10 at 0 give a
    // cost of 50 over 20 shares, so 2.5.
    p.avg_cost_basis = h.shares > 0 ? round_to(h.cost / h.shares, 4) : 0.0;
    p.company_name = p.ticker;

    auto cached = prices.find(p.ticker);
    if (cached != prices.end()) {
        const CachedPrice& c = cached->second;
        if (c.company_name && !c.company_name->empty()) p.company_name = *c.company_name;
        // A missing or non-positive cached price leaves the position unpriced, with no market
        // value and no gain.
        if (c.price && *c.price > 0) {
            const double price = *c.price;
            p.priced = true;
            p.current_price = round_to(price, 4);
            p.market_value = round_to(h.shares * price, 2);
            p.day_change = round_to(c.day_change.value_or(0.0), 4);
            p.day_change_pct = round_to(c.day_change_pct.value_or(0.0), 2);
            p.price_date = iso_date(c.last_updated);
            p.price_manual = c.is_manual;
            // The gain covers only shares with a basis: in the example above, at a price of 8 it
            // is 10 × 8 − 50 = 30, or 60 %.
            if (h.basis_shares > 0 && h.basis_cost > 0) {
                const double gain = h.basis_shares * price - h.basis_cost;
                p.unrealized_gain = round_to(gain, 2);
                p.unrealized_pct = round_to(gain / h.basis_cost * 100.0, 2);
                p.gain_basis = round_to(h.basis_cost, 2);
            }
        }
    }
    const double no_basis = h.shares - h.basis_shares;
    // The shares without a basis are reported separately; in the example that is 10.
    p.no_basis_shares = no_basis > kShareTolerance ? round_to(no_basis, 6) : 0.0;
    p.asset_class = asset_class_of(p.ticker, settings);
    p.expense_ratio = expense_ratio_of(p.ticker, settings);
}

// An unpriced position goes to the unpriced list; a priced one with no-basis shares goes to
// no_basis; a position lands in one list or neither. The total gain is set only when some position
// had one, and its percentage only when the gain basis is nonzero.
PortfolioSummary summarize(const std::vector<Position>& positions) {
    PortfolioSummary s;
    double cost = 0, market = 0, gain = 0, gain_basis = 0;
    bool any_gain = false;
    std::set<std::string> manual;
    for (const Position& p : positions) {
        cost += p.total_cost;
        if (p.market_value) market += *p.market_value;
        if (p.unrealized_gain) {
            any_gain = true;
            gain += *p.unrealized_gain;
            gain_basis += p.gain_basis.value_or(0.0);
        }
        if (!p.priced)
            s.unpriced.push_back({{"ticker", p.ticker},
                                  {"shares", p.total_shares},
                                  {"account_id", opt(p.account_id)}});
        else if (p.no_basis_shares > 0)
            s.no_basis.push_back({{"ticker", p.ticker}, {"shares", p.no_basis_shares}});
        if (p.price_date) {
            // Comparing the YYYY-MM-DD text orders dates chronologically, giving the earliest and
            // latest price dates used.
            if (!s.prices_from || *p.price_date < *s.prices_from) s.prices_from = p.price_date;
            if (!s.prices_to || *p.price_date > *s.prices_to) s.prices_to = p.price_date;
        }
        if (p.price_manual) manual.insert(p.ticker);
    }
    s.total_cost = round_to(cost, 2);
    s.total_market_value = round_to(market, 2);
    s.gain_basis = round_to(gain_basis, 2);
    if (any_gain) {
        s.total_gain = round_to(gain, 2);
        if (s.gain_basis != 0) s.total_gain_pct = round_to(*s.total_gain / s.gain_basis * 100, 2);
    }
    s.position_count = positions.size();
    // The set yields each manually priced ticker once, in sorted order.
    s.manual_prices.assign(manual.begin(), manual.end());
    return s;
}

}  // namespace

// ---- The price cache ----

Json serialize_cached_price(const CachedPrice& p) {
    // last_updated is re-formatted as ISO date-time text where it reads as one and is otherwise
    // passed through as stored.
    return {{"ticker", p.ticker},
            {"price", opt(p.price)},
            {"previous_close", opt(p.previous_close)},
            {"day_change", opt(p.day_change)},
            {"day_change_pct", opt(p.day_change_pct)},
            {"company_name", opt(p.company_name)},
            {"currency", opt(p.currency)},
            {"market_state", opt(p.market_state)},
            {"last_updated", iso_datetime(p.last_updated)},
            {"is_manual", p.is_manual},
            {"source", opt(p.source)}};
}

std::vector<CachedPrice> cached_prices(db::Session& s) {
    // COALESCE makes is_manual 0 for a null, so read_cached_price never reads a null as an
    // integer.
    auto st = s.prepare(
        "SELECT ticker, price, previous_close, day_change, day_change_pct, company_name, "
        "currency, market_state, last_updated, COALESCE(is_manual, 0), source "
        "FROM price_cache ORDER BY ticker");
    std::vector<CachedPrice> out;
    while (st.step()) out.push_back(read_cached_price(st));
    return out;
}

void set_manual_price(db::Session& s, std::string_view ticker, double price) {
    s.begin_write();  // the previous close read below stays what the change is measured against
    // The outer optional says whether a row exists; the inner one holds the previous_close column,
    // which may be null.
    std::optional<std::optional<double>> existing;  // the row's previous close, when there is a row
    {
        auto st = s.prepare("SELECT previous_close FROM price_cache WHERE ticker = ?");
        st.bind(1, std::string(ticker));
        if (st.step()) existing = st.col_opt_double(0);
    }
    const std::string now = clock::db_now();
    // A new row has no previous close, so no day change is written for it.
    if (!existing) {
        auto st = s.prepare(
            "INSERT INTO price_cache (ticker, price, last_updated, is_manual, source) "
            "VALUES (?, ?, ?, 1, 'manual')");
        st.bind(1, std::string(ticker)).bind(2, price).bind(3, now);
        st.run();
        return;
    }
    // A previous close of 0 is no close at all: it would make every change infinite.
    const std::optional<double> close =
        *existing && **existing != 0 ? *existing : std::optional<double>();
    // With a close of 50 and a new price of 55, the change is 5 and the percentage 10; without a
    // usable close, both are 0. previous_close itself is left unchanged.
    const double change = price - close.value_or(price);
    const double pct = close ? round_to(change / *close * 100, 4) : 0.0;
    auto st = s.prepare(
        "UPDATE price_cache SET price = ?, day_change = ?, day_change_pct = ?, is_manual = 1, "
        "last_updated = ? WHERE ticker = ?");
    st.bind(1, price).bind(2, change).bind(3, pct).bind(4, now).bind(5, std::string(ticker));
    st.run();
}

// ---- The user's maps ----

PortfolioSettings load_portfolio_settings(db::Session& s) {
    // The initializers follow the members' order: asset classes, percent ratios, then old ratios.
    return {object_setting(s, ASSET_CLASSES_SETTING), object_setting(s, EXPENSE_RATIOS_PCT_SETTING),
            object_setting(s, EXPENSE_RATIOS_OLD_SETTING)};
}

// The user's entry wins unless it is null, and any JSON value stored there is returned as it is.
// Otherwise the built-in class is used, and failing that the answer is null.
Json asset_class_of(std::string_view ticker, const PortfolioSettings& settings) {
    if (auto it = settings.asset_classes.find(std::string(ticker));
        it != settings.asset_classes.end() && !it->is_null())
        return *it;
    const auto& builtin = builtin_asset_classes();
    if (auto it = builtin.find(ticker); it != builtin.end()) return std::string(it->second);
    return nullptr;
}

ExpenseRatio expense_ratio_of(std::string_view ticker, const PortfolioSettings& settings) {
    // The percent setting comes first, then the old setting, then the built-in list. The answer is
    // a fraction: 0.03 % becomes 0.0003.
    if (auto pct = map_number(settings.percent_ratios, ticker)) return {*pct / 100, "yours", {}};
    if (auto v = map_number(settings.old_ratios, ticker)) {
        // 0.02 may be 0.02 % as typed or 2 % already divided by 100: only the user can say.
        if (unit_uncertain(*v)) return {std::nullopt, std::nullopt, *v};
        return {*v / 100, "yours", {}};
    }
    const auto& builtin = builtin_expense_ratios_pct();
    if (auto it = builtin.find(ticker); it != builtin.end())
        return {it->second / 100, "default", {}};
    return {};
}

// Keys in changes are upper-cased, and a null in changes leaves the entry as it was. The second
// pass drops every entry whose value is "", 0 or false, so {"xyz": ""} first sets "XYZ" to "" and
// then removes it.
Json merge_asset_classes(Json map, const Json& changes) {
    if (!map.is_object()) map = Json::object();
    if (changes.is_object())
        for (const auto& [ticker, asset_class] : changes.items())
            if (!asset_class.is_null()) map[to_upper(ticker)] = asset_class;
    Json kept = Json::object();
    for (const auto& [ticker, asset_class] : map.items()) {
        const bool clears =
            (asset_class.is_string() && asset_class.get_ref<const std::string&>().empty()) ||
            (asset_class.is_number() && asset_class.get<double>() == 0) ||
            (asset_class.is_boolean() && !asset_class.get<bool>());
        if (!clears) kept[ticker] = asset_class;
    }
    return kept;
}

// Lists only old-setting entries that no percent entry supersedes and whose value falls in the
// uncertain range; other old entries are not reported here.
Json expense_ratios_json(const PortfolioSettings& settings) {
    Json unconfirmed = Json::object();
    for (const auto& [ticker, value] : settings.old_ratios.items()) {
        if (settings.percent_ratios.contains(ticker)) continue;
        if (auto v = map_number(settings.old_ratios, ticker); v && unit_uncertain(*v))
            unconfirmed[ticker] = value;
    }
    return {{"unit", "percent"}, {"ratios", settings.percent_ratios}, {"unconfirmed", unconfirmed}};
}

RatioChange merge_expense_ratios(const PortfolioSettings& settings, const Json& body) {
    RatioChange out;
    const Json* unit = body.is_object() && body.contains("unit") ? &body["unit"] : nullptr;
    const Json* ratios = body.is_object() && body.contains("ratios") ? &body["ratios"] : nullptr;
    // The whole body is checked before anything changes: a single bad value refuses the request
    // and returns no maps.
    if (!unit || *unit != "percent" || !ratios || !ratios->is_object()) {
        out.refusal =
            R"(send {"unit": "percent", "ratios": {ticker: percent}} - e.g. 0.03 for a 0.03% fund)";
        return out;
    }
    std::vector<std::pair<std::string, double>> changes;
    for (const auto& [ticker, value] : ratios->items()) {
        // A null value is skipped, leaving that ticker's stored ratio as it was.
        if (value.is_null()) continue;
        double pct = 0;
        try {
            pct = number_value(value);
        } catch (const std::invalid_argument&) {
            out.refusal = "each expense ratio is a number, in percent";
            return out;
        }
        if (pct < 0 || pct > 100) {
            out.refusal = "an expense ratio is a percent between 0 and 100";
            return out;
        }
        changes.emplace_back(to_upper(ticker), pct);
    }
    // Works on copies of the settings; setting a percent removes the old-setting entry, so that
    // ticker stops counting as unconfirmed. The caller stores the returned maps.
    out.percent_ratios = settings.percent_ratios;
    out.old_ratios = settings.old_ratios;
    for (const auto& [ticker, pct] : changes) {
        out.percent_ratios[ticker] = pct;
        out.old_ratios.erase(ticker);
    }
    return out;
}

// ---- Positions ----

Portfolio value_positions(const std::vector<Lot>& open_lots,
                          const std::map<std::string, std::vector<Split>>& splits,
                          const std::map<std::string, CachedPrice>& prices,
                          const PortfolioSettings& settings, int* unreadable_splits) {
    // A shared empty list for tickers without splits, so apply_splits can take a const reference
    // either way.
    static const std::vector<Split> no_splits;
    std::vector<Holding> holdings;
    // Keyed by account and ticker. Holdings keep first-seen order, which for lots from
    // open_lots_for_positions is ticker order.
    std::map<std::pair<std::optional<std::int64_t>, std::string>, std::size_t> index;
    for (const Lot& lot : open_lots) {
        // try_emplace inserts only for a new key, and its value is the index the new holding is
        // about to take.
        auto [it, added] = index.try_emplace({lot.account_id, lot.ticker}, holdings.size());
        if (added) {
            Holding h;
            h.position.ticker = lot.ticker;
            h.position.account_id = lot.account_id;
            h.position.security_type = lot.security_type;
            holdings.push_back(std::move(h));
        }
        Holding& h = holdings[it->second];
        // The splits map is keyed upper-case, so the lookup upper-cases the ticker; holdings
        // themselves are grouped by the ticker exactly as stored.
        auto ticker_splits = splits.find(to_upper(lot.ticker));
        const SplitAdjusted a =
            apply_splits(ticker_splits == splits.end() ? no_splits : ticker_splits->second,
                         lot.purchase_date, lot.cost_basis_per_share, lot.shares_remaining);
        // Only counted here; the caller decides whether to log.
        if (unreadable_splits) *unreadable_splits += static_cast<int>(a.unreadable.size());
        h.shares += a.shares;
        // A split scales shares and basis inversely, so the lot's cost here equals its unsplit
        // cost.
        h.cost += a.shares * a.cost_basis_per_share;
        if (a.cost_basis_per_share > 0) {
            h.basis_shares += a.shares;
            h.basis_cost += a.shares * a.cost_basis_per_share;
        }
        h.position.lots.push_back({lot.id, round_to(a.shares, 6),
                                   round_to(a.cost_basis_per_share, 4), lot.purchase_date});
    }

    Portfolio out;
    for (Holding& h : holdings) {
        // A holding whose split-adjusted shares fall below the tolerance is left out entirely.
        if (h.shares < kShareTolerance) continue;
        value_holding(h, prices, settings);
        out.positions.push_back(std::move(h.position));
    }
    // Priced positions by market value, highest first; the unpriced after them as they were.
    std::stable_sort(out.positions.begin(), out.positions.end(),
                     [](const Position& a, const Position& b) {
                         if (a.priced != b.priced) return a.priced;
                         // market_value is set together with priced in value_holding, so
                         // dereferencing it is backed by the priced check.
                         return a.priced && *a.market_value > *b.market_value;
                     });
    out.summary = summarize(out.positions);
    return out;
}

void write_position(JsonWriter& w, const Position& p) {
    // Keys are written in a fixed order; price_stale is the negation of priced.
    w.begin_object();
    w.key("ticker").value(p.ticker);
    put(w, "account_id", p.account_id);
    w.key("security_type").value(p.security_type);
    w.key("company_name").value(p.company_name);
    w.key("total_shares").value(p.total_shares);
    w.key("avg_cost_basis").value(p.avg_cost_basis);
    w.key("total_cost").value(p.total_cost);
    put(w, "current_price", p.current_price);
    put(w, "market_value", p.market_value);
    put(w, "unrealized_gain", p.unrealized_gain);
    put(w, "unrealized_pct", p.unrealized_pct);
    w.key("day_change").value(p.day_change);
    w.key("day_change_pct").value(p.day_change_pct);
    w.key("priced").value(p.priced);
    w.key("price_stale").value(!p.priced);
    put(w, "price_date", p.price_date);
    w.key("price_manual").value(p.price_manual);
    w.key("no_basis_shares").value(p.no_basis_shares);
    put(w, "gain_basis", p.gain_basis);
    w.key("lots").begin_array();
    for (const PositionLot& l : p.lots) {
        w.begin_object();
        w.key("lot_id").value(l.lot_id);
        w.key("shares").value(l.shares);
        w.key("cost_basis").value(l.cost_basis);
        w.key("purchase_date").value(l.purchase_date);
        w.end_object();
    }
    w.end_array();
    w.key("asset_class").value(p.asset_class);
    // The three expense-ratio keys come from expense_ratio_of and are null when it found nothing.
    put(w, "expense_ratio", p.expense_ratio.ratio);
    put(w, "expense_ratio_source", p.expense_ratio.source);
    put(w, "expense_ratio_unconfirmed", p.expense_ratio.unconfirmed);
    w.end_object();
}

void write_portfolio_summary(JsonWriter& w, const PortfolioSummary& s) {
    w.begin_object();
    w.key("total_cost").value(s.total_cost);
    w.key("total_market_value").value(s.total_market_value);
    put(w, "total_gain", s.total_gain);
    put(w, "total_gain_pct", s.total_gain_pct);
    w.key("gain_basis").value(s.gain_basis);
    w.key("position_count").value(s.position_count);
    w.key("unpriced").value(s.unpriced);
    w.key("no_basis").value(s.no_basis);
    put(w, "prices_from", s.prices_from);
    put(w, "prices_to", s.prices_to);
    w.key("manual_prices").begin_array();
    for (const auto& t : s.manual_prices) w.value(t);
    w.end_array();
    w.end_object();
}

void write_portfolio(JsonWriter& w, const Portfolio& p) {
    w.begin_object().key("positions").begin_array();
    for (const Position& position : p.positions) write_position(w, position);
    w.end_array().key("summary");
    write_portfolio_summary(w, p.summary);
    w.end_object();
}

Json serialize_position(const Position& p) {
    return written([&](JsonWriter& w) { write_position(w, p); });
}

Json serialize_portfolio_summary(const PortfolioSummary& s) {
    return written([&](JsonWriter& w) { write_portfolio_summary(w, s); });
}

Portfolio _compute_portfolio_positions(db::Session& s, std::optional<std::int64_t> account_id,
                                       bool skip_refresh) {
    // Lots are read before the refresh, and prices after it, so valuing uses any prices the
    // refresh wrote.
    const std::vector<Lot> lots = open_lots_for_positions(s, account_id);
    if (!skip_refresh) {
        try {
            // Every held ticker is refreshed, whatever the account asked for; without a filter
            // the lots just read name them all.
            std::vector<std::string> held;
            if (account_id) {
                // With an account filter, the lots read name only that account's tickers, so the
                // held tickers are fetched separately.
                held = held_tickers(s);
            } else {
                std::set<std::string> tickers;
                // Tickers are trimmed and upper-cased, blanks are dropped, and each is kept once.
                for (const Lot& lot : lots)
                    if (std::string t = to_upper(trim(lot.ticker)); !t.empty())
                        tickers.insert(std::move(t));
                held.assign(tickers.begin(), tickers.end());
            }
            // Any std::exception from the refresh is caught below. There an open transaction is
            // rolled back, so the refresh's partial writes are not kept, and valuing continues at
            // the cached prices.
            refresh_held_tickers(s, held);
        } catch (const std::exception& e) {
            // The figures are still worth showing at the prices already on record.
            if (s.in_transaction()) s.rollback();
            logger().warning(strfmt("Price refresh skipped: %s", e.what()));
        }
    }
    std::map<std::string, CachedPrice> prices;
    for (CachedPrice& p : cached_prices(s)) {
        // The ticker is copied before p is moved into the map, so the key is never read from a
        // moved-from object.
        std::string ticker = p.ticker;
        prices.emplace(std::move(ticker), std::move(p));
    }
    int unreadable = 0;
    Portfolio out =
        value_positions(lots, splits_by_ticker(s), prices, load_portfolio_settings(s), &unreadable);
    // The count is per lot, so one unreadable split logs once for every lot bought before it.
    for (int i = 0; i < unreadable; ++i)
        logger().log(LogLevel::WARNING, "corrupt split meta on txn — ratio ignored",
                     current_trace());
    return out;
}

// ---- Realized gains and the tax summary ----

bool is_long_term(const Lot& closed) {
    // A lot with no recorded holding period counts as short-term.
    return closed.holding_period_days.value_or(0) >= LONG_TERM_DAYS;
}

void write_realized_lot(JsonWriter& w, const Lot& l) {
    const bool long_term = is_long_term(l);
    w.begin_object();
    w.key("id").value(l.id);
    w.key("ticker").value(l.ticker);
    put(w, "account_id", l.account_id);
    // A closed lot has nothing left, and then the count needs no rounding.
    const double sold = l.shares_original - l.shares_remaining;
    w.key("shares_sold").value(l.shares_remaining == 0 ? sold : round_to(sold, 6));
    w.key("cost_basis_per_share").value(l.cost_basis_per_share);
    put(w, "sell_price_per_share", l.sell_price_per_share);
    put(w, "realized_gain", l.realized_gain);
    put(w, "realized_gain_pct", l.realized_gain_pct);
    w.key("purchase_date").value(l.purchase_date);
    put(w, "sell_date", l.closed_date);
    put(w, "holding_period_days", l.holding_period_days);
    w.key("is_long_term").value(long_term);
    w.key("term_label").value(long_term ? "Long-term" : "Short-term");
    w.end_object();
}

// Totals add up the unrounded gains and round to cents only when written; a lot with no realized
// gain adds 0.
void write_realized_gains(JsonWriter& w, const std::vector<Lot>& closed) {
    double total = 0, short_term = 0, long_term = 0;
    w.begin_object().key("lots").begin_array();
    for (const Lot& l : closed) {
        write_realized_lot(w, l);
        const double gain = l.realized_gain.value_or(0.0);
        total += gain;
        (is_long_term(l) ? long_term : short_term) += gain;
    }
    w.end_array().key("summary").begin_object();
    w.key("total_gain").value(round_to(total, 2));
    w.key("short_term").value(round_to(short_term, 2));
    w.key("long_term").value(round_to(long_term, 2));
    w.key("count").value(closed.size());
    w.end_object().end_object();
}

Json serialize_realized_lot(const Lot& l) {
    return written([&](JsonWriter& w) { write_realized_lot(w, l); });
}

Json realized_gains_json(const std::vector<Lot>& closed) {
    return written([&](JsonWriter& w) { write_realized_gains(w, closed); });
}

// Groups gains by the year of the closing date, newest year first through std::greater. Lots with
// a missing or unreadable closing date are left out here, although write_realized_gains still
// counts them.
Json tax_summary_json(const std::vector<Lot>& closed) {
    struct Year {
        double short_term = 0, long_term = 0;
        int lots = 0;
    };
    std::map<int, Year, std::greater<>> years;
    for (const Lot& l : closed) {
        if (!l.closed_date) continue;
        const std::optional<Date> d = parse_iso_date(l.closed_date->substr(0, 10));
        if (!d) continue;  // a closing date that does not read has no tax year
        Year& y = years[d->year];
        (is_long_term(l) ? y.long_term : y.short_term) += l.realized_gain.value_or(0.0);
        ++y.lots;
    }
    Json out = Json::array();
    for (const auto& [year, y] : years)
        out.push_back({{"year", year},
                       {"short_term", round_to(y.short_term, 2)},
                       {"long_term", round_to(y.long_term, 2)},
                       {"total", round_to(y.short_term + y.long_term, 2)},
                       {"lots", y.lots}});
    return out;
}

}  // namespace tillhaven::invest
