#pragma once
// The before-you-buy list: purchases the household has evaluated, the decision taken on each, and
// the decision memory read back from the historian. The evaluation figures are the page's own;
// they are stored as sent, never recomputed here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::decision {

// A row of byb_items. Values a user sent "as is" keep their stored form (number, text or null).
struct BYBItem {
    std::int64_t id = 0;
    Json item_type, name, category, monthly_cost, replacing_name, replacing_amount, replacing_id;
    Json decision;  // null, "commit", "track" or "walkaway"
    Json dti_before, dti_after, payoff_impact, whats_left_before, whats_left_after, actual_cost;
    std::optional<std::string> decided_at, created_at;  // stored DATETIME text
};

// The one JSON form of an item.
Json _serialize_byb(const BYBItem& item);

// Every item, oldest first.
std::vector<BYBItem> list_byb_items(db::Session& s);
std::optional<BYBItem> load_byb_item(db::Session& s, std::int64_t id);

// Whether `v` is a decision a new item may carry (null included).
bool valid_create_decision(const Json& v);
// Whether `v` is a decision that resolves an item.
bool valid_resolve_decision(const Json& v);

// Stores an evaluated item from a request body whose decision and name were checked, logs its
// decision and returns the stored item; the caller commits. A monthly or replacing amount that
// does not read as a number throws std::invalid_argument before anything is written.
BYBItem create_byb_item(db::Session& s, const Json& body);

// Records the later decision of an item ("commit" or "walkaway") with what it really cost
// (`actual_cost`, null when not known) and logs it; nullopt when no item has the id. The caller
// commits. An actual cost that does not read as a number throws std::invalid_argument.
std::optional<BYBItem> resolve_byb_item(db::Session& s, std::int64_t id, const Json& decision,
                                        const Json& actual_cost);

// Removing items never touches the historian: the decision evidence outlives the list.
bool delete_byb_item(db::Session& s, std::int64_t id);
void clear_byb_items(db::Session& s);

// The historian write-hook of create and resolve: a commit or a walkaway becomes a
// "byb_purchase_decision" event; tracking is not a decision and logs nothing.
void _log_byb_decision(db::Session& s, const BYBItem& item);

// The decision memory over every logged purchase decision, oldest first.
Json byb_decision_memory(db::Session& s);

}  // namespace tillhaven::decision
