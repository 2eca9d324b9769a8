#pragma once
// Tax lots, as pure rules over plain records: which open lots a sale relieves and in what order,
// what each relief realizes, and the split adjustment applied whenever lots are read. Nothing here
// touches the database; investments.h loads and stores the records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tillhaven::invest {

// Share counts at or below this are nothing: what is left of a lot, of a sale, or of the
// availability margin.
inline constexpr double kShareTolerance = 0.00001;
// A sale left unrelieved by more than this is logged (only a sale naming its lots can get there).
inline constexpr double kOversellGuard = 0.001;

enum class CostBasisMethod { Fifo, Lifo, Hifo };

// The method an account's setting names: "lifo" or "hifo"; anything else, absent or empty
// included, is first-in-first-out.
CostBasisMethod cost_basis_method(const std::optional<std::string>& setting);

// A row of investment_lots.
struct Lot {
    std::int64_t id = 0;
    std::optional<std::int64_t> account_id;
    std::optional<std::int64_t> source_transaction_id;
    std::string ticker;
    std::string security_type = "stock";
    double shares_original = 0;
    double shares_remaining = 0;
    double cost_basis_per_share = 0;
    std::string purchase_date;  // "YYYY-MM-DD"
    bool is_closed = false;
    std::optional<std::string> closed_date;
    std::optional<double> sell_price_per_share;
    std::optional<double> realized_gain;
    std::optional<double> realized_gain_pct;
    std::optional<std::int64_t> holding_period_days;
};

// Transaction types that open a lot: "buy", "transfer_in", "reinvested_dividend".
bool opens_lot(std::string_view type);

// A purchase's basis per share: the price when positive, else total ÷ shares, else 0.
double lot_basis_per_share(double price, double total, double shares);
// A sale's price per share: the price when positive, else total ÷ shares (0 when shares is 0).
double sell_price_per_share(double price, double total, double shares);

// Days from purchase to sale; 0 when the sale is not after the purchase or either date does not
// read as one.
std::int64_t holding_days(std::string_view purchase_date, std::string_view sell_date);

// The open lots in the order the method relieves them. Ties keep a fixed order so a sale is
// reproducible: FIFO and LIFO on the same purchase date take the lot recorded first (FIFO) or
// last (LIFO); HIFO on the same basis takes the older purchase, then the lot recorded first.
std::vector<Lot> relief_order(std::vector<Lot> open_lots, CostBasisMethod method);

// What one lot gave up to a sale.
struct Relief {
    double taken = 0;
    double gain = 0;      // proceeds − cost, unrounded
    double gain_pct = 0;  // gain ÷ cost × 100; 0 when the cost is 0
    std::int64_t holding_days = 0;
    bool closed = false;
};

struct ReliefResult {
    std::vector<Lot> changed;     // the lots the sale touched, as they are now, in relief order
    std::vector<Relief> reliefs;  // one per changed lot
    double unrelieved = 0;        // shares of the sale no lot could take
};

// Relieves `shares` sold at `sell_price` on `sell_date` from `lots`, taken in the given order
// until what is left of the sale is within the tolerance. A lot emptied by the sale closes with
// the sale's price, date and holding period, and the gain realized on it by all its sales; a lot
// left open only accumulates the realized gain. Gains are kept to 4 decimals.
ReliefResult relieve_lots(const std::vector<Lot>& lots, double shares, double sell_price,
                          std::string_view sell_date);

// A "split" transaction as the adjustment reads it.
struct Split {
    std::int64_t id = 0;
    std::string date;  // "YYYY-MM-DD"
    // New shares per old share; nullopt when the meta or its ratio could not be read.
    std::optional<double> ratio;
};

// The ratio a split's stored meta names: 1 when the meta is absent, null, or lacks a ratio;
// nullopt when the meta is not a JSON object or its ratio is not a number.
std::optional<double> split_ratio(const std::optional<std::string>& meta);

struct SplitAdjusted {
    double cost_basis_per_share = 0;
    double shares = 0;
    std::vector<std::int64_t> unreadable;  // splits passed over because their ratio is unreadable
};

// A lot's basis per share and shares after the splits of its ticker dated strictly after the
// purchase; `splits` are that ticker's, oldest first. A ratio of 0 or less changes nothing.
SplitAdjusted apply_splits(const std::vector<Split>& splits, std::string_view purchase_date,
                           double cost_basis_per_share, double shares);

}  // namespace tillhaven::invest
