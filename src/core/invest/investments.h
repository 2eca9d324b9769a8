#pragma once
// Investment transactions and their tax lots in the database: the transaction record and its one
// serializer, recording a transaction (a purchase opens a lot, a sale relieves lots), deleting
// one, and the split-adjusted reading of a lot that positions are computed from.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"
#include "core/invest/lots.h"

namespace tillhaven::invest {

// A row of investment_transactions.
struct InvestmentTransaction {
    std::int64_t id = 0;
    std::optional<std::int64_t> account_id;
    std::string date;  // "YYYY-MM-DD"
    std::string ticker;
    std::string type;
    std::string security_type = "stock";
    double shares = 0;  // signed: positive for a lot-opening type, negative otherwise
    double price_per_share = 0;
    double total_amount = 0;
    std::optional<double> fees;
    std::string note;
    std::optional<std::string> meta;  // JSON text
    std::string import_source = "manual";
};

// The investment transaction object, the one serializer of a transaction.
Json serialize_investment_transaction(const InvestmentTransaction& t);

// A transaction as asked for, already read from the request: share count, price, total and fees
// as given (their absolute values are stored), the type lower-cased, the ticker trimmed and
// upper-cased. A sale names the lots it relieves in meta.lot_ids (absent or empty: the account's
// method chooses); the list is read only once the sale passes its checks and relieves lots.
struct NewInvestmentTransaction {
    std::string type = "buy";
    std::string ticker;
    std::int64_t account_id = 1;
    std::optional<std::string> date;  // as sent; checked here
    double shares = 0;
    double price_per_share = 0;
    std::optional<double> total_amount;  // nullopt or 0: shares × price
    double fees = 0;
    std::string note;
    std::string security_type = "stock";
    std::optional<std::string> meta;  // JSON text, nullopt when empty
};

// The transaction as recorded, or the message of a refusal (nothing is written then).
struct RecordOutcome {
    std::optional<InvestmentTransaction> transaction;
    std::string refusal;
};

// Records a transaction with its lot changes inside the session's write transaction, taken
// before the holding is read; the caller commits. A lot_ids entry that is not a whole number
// throws std::invalid_argument after the row is written: the caller must then not commit.
RecordOutcome record_investment_transaction(db::Session& s, const NewInvestmentTransaction& in);

// Transactions, newest date first (then newest recorded), optionally of one account and ticker.
std::vector<InvestmentTransaction> list_investment_transactions(
    db::Session& s, std::optional<std::int64_t> account_id, std::optional<std::string> ticker);
std::optional<InvestmentTransaction> load_investment_transaction(db::Session& s, std::int64_t id);
// Deletes a transaction and, for a lot-opening type, the lot it opened (whatever sales did to it);
// false when there is no such transaction. The caller commits.
bool delete_investment_transaction(db::Session& s, std::int64_t id);

// The open lots of an account and ticker, by id.
std::vector<Lot> open_lots(db::Session& s, std::int64_t account_id, std::string_view ticker);
// The open lots, optionally of one account, by ticker, then purchase date, then id: the order
// positions are built in.
std::vector<Lot> open_lots_for_positions(db::Session& s, std::optional<std::int64_t> account_id);

// Which closed lots to read; an absent member does not filter.
struct ClosedLotFilter {
    std::optional<std::int64_t> account_id;
    std::optional<std::string> ticker;  // compared exactly: stored tickers are upper case
    std::optional<int> year;            // of the closing date
    bool with_closing_date = false;
};
// Closed lots, newest closing date first (then the newest recorded).
std::vector<Lot> closed_lots(db::Session& s, const ClosedLotFilter& filter);

// Every ticker's split transactions (ticker upper-cased), oldest first, with their ratios read:
// one read for callers that value many tickers.
std::map<std::string, std::vector<Split>> splits_by_ticker(db::Session& s);

// Every lot, by id (open and closed).
std::vector<Lot> all_lots(db::Session& s);
std::optional<Lot> load_lot(db::Session& s, std::int64_t id);

// The account's cost-basis method, from its setting.
CostBasisMethod account_cost_basis_method(db::Session& s, std::int64_t account_id);

// The split transactions of a ticker (upper-cased here), oldest first, with their ratios read.
std::vector<Split> ticker_splits(db::Session& s, std::string_view ticker);
// apply_splits over `splits`, logging each split passed over for an unreadable ratio: for callers
// that read many lots of one ticker with one read of its splits.
std::pair<double, double> apply_splits_logged(const std::vector<Split>& splits,
                                              std::string_view purchase_date,
                                              double cost_basis_per_share, double shares);
// A lot's (basis per share, shares) after the splits of its ticker dated after its purchase.
std::pair<double, double> _apply_splits(db::Session& s, std::string_view ticker,
                                        std::string_view purchase_date, double cost_basis_per_share,
                                        double shares);

}  // namespace tillhaven::invest
