// The portfolio: positions valued at cached prices, realized gains and the tax summary, the
// price cache and its refresh, asset classes, expense ratios and the allocation reading.
#include "core/invest/portfolio.h"

#include <exception>

#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"
#include "core/invest/investments.h"
#include "core/invest/price_engine.h"
#include "core/ledger/accounts.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// Each call looks the logger up again by the name tillhaven, and every log line in this file goes
// through it.
const Logger& log() {
    return get_logger("tillhaven");
}

// A whole-number query value, absent when empty; anything else is an unexpected failure.
std::optional<std::int64_t> id_query(const Request& req, const char* name) {
    const std::string text = req.query(name);
    if (text.empty()) return std::nullopt;
    // Empty text gives nullopt. Any other text is handed to integer_from_text together with the
    // parameter name, and nothing in this file catches what that call throws. A value such as
    // "12x" therefore never counts as absent.
    return integer_from_text(text, name);
}

Response positions(const Request& req, db::Session& s) {
    // The comparison ignores case, so "True" and "TRUE" both skip the refresh. Any other value,
    // such as "1" or "yes", lets positions be priced with a refresh.
    const bool skip_refresh = to_lower(req.query("skip_refresh")) == "true";
    const invest::Portfolio p =
        invest::_compute_portfolio_positions(s, id_query(req, "account_id"), skip_refresh);
    // Lots are counted across all positions so that ok_written can be given a figure that grows
    // with the output: 900 per position plus 90 per lot. For example, 3 positions holding 10 lots
    // in all give 3*900 + 10*90 = 3600.
    std::size_t lots = 0;
    for (const auto& position : p.positions) lots += position.lots.size();
    return ok_written(p.positions.size() * 900 + lots * 90,
                      [&](JsonWriter& w) { invest::write_portfolio(w, p); });
}

Response manual_price(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const auto ticker_it = body.find("ticker");
    // A ticker that is missing or not text becomes empty text and is refused on the guard below.
    // Text is trimmed and upper-cased, so " aapl " is stored as "AAPL".
    const std::string ticker = ticker_it != body.end() && ticker_it->is_string()
                                   ? to_upper(trim(ticker_it->get<std::string>()))
                                   : std::string();
    const double price = body_number(body, "price");
    // Writing the test as !(price > 0) refuses zero, negatives and NaN, because any comparison
    // with NaN is false.
    if (ticker.empty() || !(price > 0)) return err("ticker and price > 0 required", 400);
    // The manual price is written and committed before the answer is sent, and the answer echoes
    // the normalized ticker.
    invest::set_manual_price(s, ticker, price);
    s.commit();
    return ok({{"ticker", ticker}, {"price", price}, {"manual", true}});
}

Response investment_accounts(const Request&, db::Session& s) {
    // Only active accounts of type 'investment' are listed, ordered by sort_order and then by
    // name.
    auto st = s.prepare(std::string("SELECT ") + ledger::ACCOUNT_COLUMNS +
                        " FROM accounts WHERE is_active = 1 AND type = 'investment' "
                        "ORDER BY sort_order, name");
    Json out = Json::array();
    while (st.step()) out.push_back(ledger::serialize_account(st));
    return ok(out);
}

// The drift of the portfolio against the target allocation, on the figures the page shows.
void log_allocation_drift(db::Session& s) {
    // Passing nullopt takes every account, and passing true skips the refresh, so the drift is
    // measured on cached prices only.
    const invest::Portfolio p = invest::_compute_portfolio_positions(s, std::nullopt, true);
    std::vector<historian::PositionValue> values;
    values.reserve(p.positions.size());
    for (const auto& position : p.positions) {
        std::optional<std::string> asset_class;
        // A text asset class is used as it is and null stays unclassified. Any other JSON value is
        // turned into its JSON text, so the number 3 becomes "3".
        if (position.asset_class.is_string())
            asset_class = position.asset_class.get<std::string>();
        else if (!position.asset_class.is_null())
            asset_class = dump_json(position.asset_class);
        values.push_back({std::move(asset_class), position.market_value});
    }
    historian::_log_investment_allocation_drift(s, values);
}

Response refresh_prices(const Request& req, db::Session& s) {
    // The body is read as JSON, so a body of another media type is an HTTP error of its own
    // status rather than the guard's 400.
    if (!req.is_json()) throw HttpError(415, "Content-Type must be application/json");
    const Json body = req.json_object();
    // Force is on only when the key is present and its value is truthy.
    const bool force = body.contains("force") && truthy(body["force"]);
    std::vector<std::string> tickers;
    // When tickers is absent or null, the list stays empty. A single element that is not text
    // refuses the whole request. Elements are upper-cased but not trimmed.
    if (auto it = body.find("tickers"); it != body.end() && !it->is_null()) {
        if (!it->is_array()) return err("tickers must be a list of ticker symbols", 400);
        for (const Json& t : *it) {
            if (!t.is_string()) return err("tickers must be a list of ticker symbols", 400);
            tickers.push_back(to_upper(t.get<std::string>()));
        }
    }
    try {
        Json data;
        // An empty list sent as [] takes the stale-refresh branch, just as an absent list does.
        if (!tickers.empty()) {
            const auto priced = invest::fetch_prices(tickers, s);
            std::vector<std::string> refreshed;
            for (const auto& p : priced) refreshed.push_back(p.ticker);
            data = {
                {"refreshed", refreshed},
                {"skipped", Json::array()},
                {"errors", static_cast<long>(tickers.size()) - static_cast<long>(priced.size())},
                {"prices", invest::prices_json(priced)}};
        } else {
            data = invest::refresh_result_json(invest::refresh_stale_prices(s, force));
        }
        // The drift is logged inside the same transaction before the commit. If logging it throws,
        // the catch below also rolls back the prices just fetched.
        log_allocation_drift(s);
        s.commit();
        return ok(data);
    } catch (const std::exception& e) {
        // The rollback discards both the price writes and the drift entry from this request before
        // the failure is reported.
        s.rollback();
        log().exception("Price refresh failed", e.what(), last_throw_trace());
        return err(std::string("Price refresh failed: ").append(e.what()), 500);
    }
}

Response validate(const Request& req, db::Session&) {
    const std::string ticker = to_upper(trim(req.query("ticker")));
    if (ticker.empty()) return err("ticker parameter required", 400);
    try {
        return ok(invest::ticker_check_json(invest::validate_ticker(ticker)));
    } catch (const std::exception& e) {
        // A validation that throws still gets a success response, with valid set to false and the
        // exception text, so the caller reads it as an invalid ticker rather than a server error.
        return ok({{"valid", false}, {"symbol", ticker}, {"error", e.what()}});
    }
}

Response prices(const Request&, db::Session& s) {
    Json out = Json::array();
    // Prices are serialized in the order cached_prices returns them.
    for (const auto& p : invest::cached_prices(s)) out.push_back(invest::serialize_cached_price(p));
    return ok(out);
}

Response realized_gains(const Request& req, db::Session& s) {
    invest::ClosedLotFilter filter;
    filter.account_id = id_query(req, "account_id");
    // The ticker is upper-cased but not trimmed. Empty text leaves the filter without a ticker.
    if (std::string ticker = to_upper(req.query("ticker")); !ticker.empty()) filter.ticker = ticker;
    if (auto year = id_query(req, "year"))
        // A year past four digits matches no closing date.
        filter.year = *year >= 0 && *year <= 9999 ? static_cast<int>(*year) : -1;
    std::vector<invest::Lot> lots = invest::closed_lots(s, filter);
    const std::string term = to_lower(req.query("term"));
    // The term is matched without regard to case. Any value other than short or long keeps every
    // lot. The lambda removes a lot when its long-term flag differs from what was asked, so
    // term=long keeps only lots for which is_long_term is true.
    if (term == "short" || term == "long")
        std::erase_if(lots, [&](const invest::Lot& l) {
            return invest::is_long_term(l) != (term == "long");
        });
    // As with positions, ok_written is given a figure that scales with the output, here 320 per
    // lot.
    return ok_written(lots.size() * 320,
                      [&](JsonWriter& w) { invest::write_realized_gains(w, lots); });
}

Response tax_summary(const Request& req, db::Session& s) {
    invest::ClosedLotFilter filter;
    filter.account_id = id_query(req, "account_id");
    // Unlike realized_gains, this filter sets with_closing_date and applies no ticker, year or
    // term filter.
    filter.with_closing_date = true;
    return ok(invest::tax_summary_json(invest::closed_lots(s, filter)));
}

Response get_asset_classes(const Request&, db::Session& s) {
    return ok(invest::load_portfolio_settings(s).asset_classes);
}

Response patch_asset_classes(const Request& req, db::Session& s) {
    // When no body is sent, an empty object is merged, which writes back the current map.
    const Json changes = req.json_if_sent().value_or(Json::object());
    // The write is begun before the settings are read, so the read and the put that follows belong
    // to one write.
    s.begin_write();
    Json map =
        invest::merge_asset_classes(invest::load_portfolio_settings(s).asset_classes, changes);
    // The whole merged map replaces the stored setting, written as JSON text.
    db::put_setting(s, invest::ASSET_CLASSES_SETTING, dump_json(map));
    s.commit();
    return ok(map);
}

Response get_expense_ratios(const Request&, db::Session& s) {
    return ok(invest::expense_ratios_json(invest::load_portfolio_settings(s)));
}

Response patch_expense_ratios(const Request& req, db::Session& s) {
    const Json body = req.json_if_sent().value_or(Json::object());
    s.begin_write();
    const invest::PortfolioSettings settings = invest::load_portfolio_settings(s);
    const invest::RatioChange change = invest::merge_expense_ratios(settings, body);
    // A non-empty refusal text ends the request with a 400 before any setting is put.
    if (!change.refusal.empty()) return err(change.refusal, 400);
    db::put_setting(s, invest::EXPENSE_RATIOS_PCT_SETTING, dump_json(change.percent_ratios));
    // The old-ratios setting is written whenever there are old ratios. It is also written when one
    // is already stored, so that stored value is replaced, even by an empty map. A store that
    // never had the setting is not given an empty one.
    if (!change.old_ratios.empty() || db::_get_setting(s, invest::EXPENSE_RATIOS_OLD_SETTING))
        db::put_setting(s, invest::EXPENSE_RATIOS_OLD_SETTING, dump_json(change.old_ratios));
    s.commit();
    return ok({{"unit", "percent"}, {"ratios", change.percent_ratios}});
}

Response allocation_confidence(const Request& req, db::Session& s) {
    // The asset class is passed as the raw text of the path segment.
    return ok(historian::get_investment_allocation_confidence(s, req.param("asset_class"), 12));
}

}  // namespace

void register_portfolio_routes(Router::Group g) {
    g.get("/positions", positions);
    // The manual price route requires a JSON body through kRequireJson. refresh_prices is
    // registered without it and checks the media type itself, answering 415.
    g.patch("/price", manual_price, kRequireJson);
    g.get("/accounts", investment_accounts);
    g.post("/prices/refresh", refresh_prices);
    g.get("/prices/validate", validate);
    g.get("/prices", prices);
    g.get("/realized-gains", realized_gains);
    g.get("/tax-summary", tax_summary);
    g.get("/asset-classes", get_asset_classes);
    g.patch("/asset-classes", patch_asset_classes);
    g.get("/expense-ratios", get_expense_ratios);
    g.patch("/expense-ratios", patch_expense_ratios);
    g.get("/allocation/<asset_class>/confidence", allocation_confidence);
}

}  // namespace tillhaven::server
