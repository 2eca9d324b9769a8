#pragma once
// Categories and what the ledger teaches about them: the one JSON form of a category, the list,
// create / edit / delete / merge, bulk re-filing, the rules run again over the catch-all
// categories and over incoming transfers, and the merchant suggestion learnt from past filing.
// Every function works inside the caller's transaction and never commits; a refusal is decided
// before anything is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::ledger {

// The select list that serialize_category reads, in its order, over `categories`.
inline constexpr const char* CATEGORY_COLUMNS =
    "id, name, icon, color, parent_id, is_system, is_optional, is_enabled, sort_order, type";

// The colour shown for a category that has none.
inline constexpr const char* DEFAULT_CATEGORY_COLOR = "#8a9bac";

// The category object of the API, from a row selected with CATEGORY_COLUMNS.
Json serialize_category(const db::Statement& row);

// One category as the object, or nullopt when no row has the id.
std::optional<Json> load_category(db::Session& s, std::int64_t id);

// Every category, system ones first, then by sort order, then by name; with `with_counts` each
// object also carries `transaction_count`.
Json list_categories(db::Session& s, bool with_counts);

// What a writing operation answers: `data` with `status`, or a refusal (`error` not empty) with
// its status, decided before anything was written.
struct CategoryResult {
    Json data;
    int status = 200;
    std::string error;

    bool refused() const { return !error.empty(); }
    static CategoryResult refuse(std::string message, int status = 400) {
        return {nullptr, status, std::move(message)};
    }
};

// POST body {name, icon, color, type, parent_id}: a new user category sorted after the seeded
// ones (status 201), or a refusal for a missing or already used name.
CategoryResult create_category_from(db::Session& s, const Json& body);

// PATCH body: name (not for a system category), icon, is_enabled, parent_id, color, sort_order,
// applied in that order. A malformed sort order throws std::invalid_argument.
CategoryResult edit_category(db::Session& s, std::int64_t id, const Json& body);

// Deletes a user category; its transactions go to "Other" (or to no category without one).
// {"deleted", "transactions_moved"}.
CategoryResult delete_category(db::Session& s, std::int64_t id);

// Moves the source's transactions and the budget items naming it into the target (body
// {"target_id"}); the source goes unless it is a system category.
// {"transactions_moved", "budget_items_moved", "target"}.
CategoryResult merge_category(db::Session& s, std::int64_t source_id, const Json& body);

// Files the listed transactions under one existing category (body {"ids", "category"}).
// {"updated", "category"}.
CategoryResult bulk_categorize(db::Session& s, const Json& body);

// The categorization rules run again over transactions filed under "Other" or "Personal"; a rule
// naming a category the database lacks creates it. With `dry_run` nothing is written that the
// caller should keep: it must not commit.
Json smart_backfill(db::Session& s, bool dry_run);

// Credits filed under "Transfer" that the rules now call income move to "Income". The same
// dry-run contract as smart_backfill.
Json reclassify_income(db::Session& s, bool dry_run);

// The category the ledger most often gives merchants containing `merchant` (ignoring letter
// case): {"category", "confidence_pct", "sample_size"}. One aggregate query over the ledger.
Json suggest_category_for_merchant(db::Session& s, std::string_view merchant);

}  // namespace tillhaven::ledger
