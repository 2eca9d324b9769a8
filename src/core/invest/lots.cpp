/*
 * Pure lot rules: mapping a setting to a cost-basis method, classing transaction types, deriving
 * per-share prices and holding periods, ordering open lots for relief, walking a sale across lots,
 * and reading and applying split ratios. Every function takes and returns plain values and touches
 * no database. investments.cpp loads the lots, passes them through relief_order and then
 * relieve_lots, and stores the changed copies the result returns.
 */
#include "core/invest/lots.h"

#include <algorithm>
#include <stdexcept>

#include "common/dates.h"
#include "common/json.h"
#include "common/money.h"

namespace tillhaven::invest {

// The comparison is false for nullopt and is case-sensitive: "LIFO" or "Hifo" read as FIFO.
CostBasisMethod cost_basis_method(const std::optional<std::string>& setting) {
    if (setting == "lifo") return CostBasisMethod::Lifo;
    if (setting == "hifo") return CostBasisMethod::Hifo;
    return CostBasisMethod::Fifo;
}

bool opens_lot(std::string_view type) {
    return type == "buy" || type == "transfer_in" || type == "reinvested_dividend";
}

// A zero or negative price falls back to total ÷ shares: price 0, total 120 and 8 shares give 15.
// With 0 shares the result is 0, which avoids dividing by zero.
double lot_basis_per_share(double price, double total, double shares) {
    if (price > 0) return price;
    return shares != 0 ? total / shares : 0.0;
}

double sell_price_per_share(double price, double total, double shares) {
    return lot_basis_per_share(price, total, shares);
}

// Only the first 10 characters are parsed, so a date-time text counts by its date part; a sale
// dated before its purchase is clamped to 0 days.
std::int64_t holding_days(std::string_view purchase_date, std::string_view sell_date) {
    const auto bought = parse_iso_date(purchase_date.substr(0, 10));
    const auto sold = parse_iso_date(sell_date.substr(0, 10));
    if (!bought || !sold) return 0;
    return std::max<long>(0, days_from_civil(*sold) - days_from_civil(*bought));
}

// Takes the lots by value and sorts the copy. std::sort is not stable, so the final id tie-break
// is what fixes the order among lots with equal keys.
std::vector<Lot> relief_order(std::vector<Lot> lots, CostBasisMethod method) {
    switch (method) {
        case CostBasisMethod::Lifo:
            std::sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) {
                if (a.purchase_date != b.purchase_date) return a.purchase_date > b.purchase_date;
                return a.id > b.id;
            });
            break;
        case CostBasisMethod::Hifo:
            std::sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) {
                // Bases are compared as exact doubles, so two bases that differ only in the last
                // bits rank as different.
                if (a.cost_basis_per_share != b.cost_basis_per_share)
                    return a.cost_basis_per_share > b.cost_basis_per_share;
                if (a.purchase_date != b.purchase_date) return a.purchase_date < b.purchase_date;
                return a.id < b.id;
            });
            break;
        case CostBasisMethod::Fifo:
            std::sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) {
                if (a.purchase_date != b.purchase_date) return a.purchase_date < b.purchase_date;
                return a.id < b.id;
            });
            break;
    }
    return lots;
}

ReliefResult relieve_lots(const std::vector<Lot>& lots, double shares, double sell_price,
                          std::string_view sell_date) {
    ReliefResult out;
    double remaining = shares;
    for (const Lot& original : lots) {
        // Stops as soon as the rest of the sale is within tolerance; the lots after that point are
        // not copied into changed.
        if (remaining <= kShareTolerance) break;
        Lot lot = original;
        Relief r;
        // Lots of 4 and 10 with a sale of 6: the first gives 4 and closes, and the second gives 2
        // and stays open with 8.
        r.taken = std::min(lot.shares_remaining, remaining);
        lot.shares_remaining -= r.taken;
        remaining -= r.taken;
        r.holding_days = holding_days(lot.purchase_date, sell_date);
        const double cost = lot.cost_basis_per_share * r.taken;
        // A basis of 20 with 4 taken at 25 gives cost 80, gain 20 and a gain_pct of 25.
        r.gain = sell_price * r.taken - cost;
        r.gain_pct = cost != 0 ? r.gain / cost * 100.0 : 0.0;
        // The realized gain adds to what earlier partial sales left on the lot, and it is rounded
        // to 4 decimals at each sale.
        const double realized = round_to(lot.realized_gain.value_or(0.0) + r.gain, 4);
        lot.realized_gain = realized;
        // A remnant within tolerance closes the lot and is zeroed, so no dust share count stays
        // open.
        if (lot.shares_remaining <= kShareTolerance) {
            r.closed = true;
            lot.is_closed = true;
            lot.closed_date = std::string(sell_date);
            lot.sell_price_per_share = sell_price;
            // The percentage stored at closing is the one for this last relief only, not for all
            // the sales of the lot.
            lot.realized_gain_pct = round_to(r.gain_pct, 4);
            lot.holding_period_days = r.holding_days;
            lot.shares_remaining = 0;
        }
        out.changed.push_back(std::move(lot));
        out.reliefs.push_back(r);
    }
    // Zero when the lots covered the sale; otherwise the shares still left after the last lot.
    out.unrelieved = std::max(0.0, remaining);
    return out;
}

std::optional<double> split_ratio(const std::optional<std::string>& meta) {
    // Absent or empty text means no stated ratio, which reads as 1.
    if (!meta || meta->empty()) return 1.0;
    const auto parsed = parse_json(*meta);
    if (!parsed) return std::nullopt;
    if (parsed->is_null()) return 1.0;
    if (!parsed->is_object()) return std::nullopt;
    const auto it = parsed->find("ratio");
    if (it == parsed->end()) return 1.0;
    try {
        // {"ratio": 2} gives 2; a ratio that number_value rejects (it throws
        // std::invalid_argument) gives nullopt.
        return number_value(*it);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Dates are compared as text, which orders correctly only for the YYYY-MM-DD form. A lot of 10
// shares at a basis of 30 with a later 2-for-1 split becomes 20 shares at 15; the total cost stays
// 300.
SplitAdjusted apply_splits(const std::vector<Split>& splits, std::string_view purchase_date,
                           double cost_basis_per_share, double shares) {
    SplitAdjusted out{cost_basis_per_share, shares, {}};
    for (const Split& split : splits) {
        // A split on the purchase day is already in the price paid that day.
        if (!(split.date > purchase_date)) continue;
        if (!split.ratio) {
            out.unreadable.push_back(split.id);
            continue;
        }
        // A ratio of 0 or less is skipped without being reported as unreadable.
        if (*split.ratio > 0) {
            out.shares *= *split.ratio;
            out.cost_basis_per_share /= *split.ratio;
        }
    }
    return out;
}

}  // namespace tillhaven::invest
