// Investments: the hand-kept investment transactions (a purchase opens a tax lot, a sale relieves
// lots by the account's cost-basis method or the lots it names).
#include "core/invest/investments.h"
#include "common/text.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// A text member, or `fallback` when absent or cleared. A type that is not text is an unexpected
// failure; other fields keep what was sent as its JSON text.
std::string text_member(const Json& body, const char* key, const char* fallback,
                        bool must_be_text = false) {
    // A member that is absent or not truthy gives the fallback.
    auto it = body.find(key);
    if (it == body.end() || !truthy(*it)) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // Only fields read with must_be_text refuse a non-text value.
    if (must_be_text) throw std::invalid_argument(std::string(key) + " must be text");
    // Other types keep their JSON text, so a number 5 becomes "5".
    return dump_json(*it);
}

invest::NewInvestmentTransaction read_new_transaction(const Json& body) {
    invest::NewInvestmentTransaction in;
    // Type defaults to "buy" and is lowercased; it must be text.
    in.type = to_lower(text_member(body, "type", "buy", true));
    // The ticker is trimmed and uppercased, so list_transactions' uppercased filter can match it.
    in.ticker = to_upper(trim(text_member(body, "ticker", "", true)));
    if (auto it = body.find("account_id"); it != body.end() && !it->is_null())
        in.account_id = integer_value(*it, "account_id");
    if (auto it = body.find("date"); it != body.end() && it->is_string())
        in.date = it->get<std::string>();
    // The four figures are read with body_number, the same reader the other routes use.
    in.shares = body_number(body, "shares");
    in.price_per_share = body_number(body, "price_per_share");
    in.total_amount = body_number(body, "total_amount");
    in.fees = body_number(body, "fees");
    in.note = text_member(body, "note", "");
    in.security_type = text_member(body, "security_type", "stock");
    // Meta defaults to an empty object and is stored as JSON text only when truthy.
    const Json meta = body.contains("meta") ? body["meta"] : Json::object();
    if (truthy(meta)) in.meta = dump_json(meta);
    return in;
}

Response list_transactions(const Request& req, db::Session& s) {
    std::optional<std::int64_t> account;
    // An empty or missing account_id means no account filter.
    if (const std::string text = req.query("account_id"); !text.empty())
        account = integer_from_text(text, "account_id");
    std::optional<std::string> ticker;
    // Uppercased before the empty check, so a filter is set only for a non-empty ticker.
    if (const std::string text = to_upper(req.query("ticker")); !text.empty()) ticker = text;
    Json data = Json::array();
    for (const auto& t : invest::list_investment_transactions(s, account, ticker))
        data.push_back(invest::serialize_investment_transaction(t));
    return ok(data);
}

Response create_transaction(const Request& req, db::Session& s) {
    // The record call returns either a transaction or a refusal text.
    const auto outcome =
        invest::record_investment_transaction(s, read_new_transaction(req.json_object()));
    // A refusal answers 400 without committing, so nothing from this request is stored.
    if (!outcome.transaction) return err(outcome.refusal, 400);
    s.commit();
    return ok(invest::serialize_investment_transaction(*outcome.transaction), 201);
}

Response delete_transaction(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("txn_id");
    // A false result means no row with this id, answered as 404 without a commit.
    if (!invest::delete_investment_transaction(s, id)) return err("Transaction not found", 404);
    s.commit();
    return ok(Json{{"deleted", id}});
}

}  // namespace

void register_investment_transactions_routes(Router::Group g) {
    g.get("/transactions", list_transactions);
    g.post("/transactions", create_transaction, kRequireJson);
    g.del("/transactions/<int:txn_id>", delete_transaction);
}

void register_investments_routes(Router::Group g) {
    // Transactions and the portfolio routes share one group.
    register_investment_transactions_routes(g);
    register_portfolio_routes(g);
}

}  // namespace tillhaven::server
