/*
 * Handles the category endpoints and the clean-up passes over the ledger's categories, each
 * working through the caller's session and leaving the commit to it. Every read goes through
 * CATEGORY_COLUMNS and serialize_category, so all answers carry the same category object. Writing
 * operations check their input first and return a CategoryResult refusal before their first write.
 * The re-filing passes read their candidate rows into memory, run the categorizer on each row and
 * update the rows one by one. During a pass, CategoryIndex caches category ids by lower-cased
 * name.
 */
#include "core/ledger/categories.h"

#include <map>
#include <set>
#include <vector>

#include "bank_importer/categorizer.h"
#include "common/clock.h"
#include "common/money.h"
#include "common/text.h"
#include "core/ledger/transactions.h"

namespace tillhaven::ledger {

namespace {

// Samples in the clean-up answers are a preview, not a report of every row.
constexpr size_t kMaxSamples = 10;
constexpr size_t kSampleDescriptionChars = 60;

// A NULL column reads as an empty string, so serialized fields and sample texts are never null.
std::string text_or_empty(const db::Statement& r, int i) {
    return r.is_null(i) ? std::string() : r.col_text(i);
}

// A request text trimmed; missing or null reads as empty. Any other kind of value is malformed.
std::string trimmed_text(const Json& body, const char* key) {
    // A body that is not an object yields an empty text, which the callers treat as a missing
    // value and refuse.
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    // A number, array or object given for the key throws std::invalid_argument instead of being
    // read as empty.
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
    return trim(it->get_ref<const std::string&>());
}

// Takes the statement by value so a one-off statement can be moved in; the answer is the session's
// change count right after the run, which the callers report as rows moved.
std::int64_t changes_of(db::Session& s, db::Statement st) {
    st.run();
    return s.changes();
}

// Category ids by name ignoring letter case, created on first need (non-system, column
// defaults); remembered so that a long pass asks the database once per name.
class CategoryIndex {
  public:
    explicit CategoryIndex(db::Session& s) : s_(s) {}
    // The key is lower-cased, so "Groceries" and "groceries" share one entry. A miss asks
    // find_category and, when no row matches, creates the category. Either way the id is stored,
    // so later rows of the pass skip the query.
    std::int64_t id_for(const std::string& name) {
        const std::string key = to_lower(name);
        auto it = ids_.find(key);
        if (it != ids_.end()) return it->second;
        auto id = find_category(s_, name);
        return ids_[key] = id ? *id : create_category(s_, name);
    }

  private:
    db::Session& s_;
    std::map<std::string, std::int64_t> ids_;
};

}  // namespace

// Reads columns 0 to 9 by position, so the select list must follow CATEGORY_COLUMNS exactly. An
// empty or NULL colour becomes DEFAULT_CATEGORY_COLOR, NULL is_system and is_optional read false,
// NULL is_enabled reads true, and an empty type reads expense.
Json serialize_category(const db::Statement& r) {
    Json j = Json::object();
    j["id"] = r.col_int(0);
    j["name"] = text_or_empty(r, 1);
    j["icon"] = text_or_empty(r, 2);
    const std::string color = text_or_empty(r, 3);
    j["color"] = color.empty() ? std::string(DEFAULT_CATEGORY_COLOR) : color;
    j["parent_id"] = r.col_json(4);
    j["is_system"] = !r.is_null(5) && r.col_int(5) != 0;
    j["is_optional"] = !r.is_null(6) && r.col_int(6) != 0;
    j["is_enabled"] = r.is_null(7) || r.col_int(7) != 0;
    j["sort_order"] = r.col_int(8);
    const std::string type = text_or_empty(r, 9);
    j["type"] = type.empty() ? std::string("expense") : type;
    return j;
}

std::optional<Json> load_category(db::Session& s, std::int64_t id) {
    auto st =
        s.prepare(std::string("SELECT ") + CATEGORY_COLUMNS + " FROM categories WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return serialize_category(st);
}

Json list_categories(db::Session& s, bool with_counts) {
    // The count column is always read (an index lookup per category) so one statement serves both.
    auto st =
        s.prepare(std::string("SELECT ") + CATEGORY_COLUMNS +
                  ", (SELECT count(*) FROM transactions t WHERE t.category_id = categories.id)"
                  " FROM categories ORDER BY coalesce(is_system, 0) DESC, sort_order, name");
    Json out = Json::array();
    while (st.step()) {
        Json c = serialize_category(st);
        // Column 10 is the count subquery that follows the ten CATEGORY_COLUMNS; without
        // with_counts it is still computed but dropped here.
        if (with_counts) c["transaction_count"] = st.col_int(10);
        out.push_back(std::move(c));
    }
    return out;
}

CategoryResult create_category_from(db::Session& s, const Json& body) {
    const std::string name = trimmed_text(body, "name");
    if (name.empty()) return CategoryResult::refuse("name is required");
    // The duplicate test uses find_category, which compares lower-cased names, so "food" is
    // refused when "Food" exists.
    if (find_category(s, name))
        return CategoryResult::refuse("Category \"" + name + "\" already exists");
    // A key that is present, even as null, is stored as given; only an absent key takes the
    // fallback. An explicit null colour is therefore stored as NULL and still serializes as the
    // default colour.
    auto given = [&](const char* key, Json fallback) {
        auto it = body.find(key);
        return it == body.end() ? fallback : *it;
    };
    auto st = s.prepare(
        "INSERT INTO categories (name, type, color, icon, parent_id, sort_order, is_system, "
        "is_optional, is_enabled, created_at) VALUES (?, ?, ?, ?, ?, 999, 0, 0, 1, ?)");
    // With is_system 0 and sort_order 999, the new row lists after the system categories and after
    // user categories that have a lower sort order.
    st.bind(1, name)
        .bind_json(2, given("type", "expense"))
        .bind_json(3, given("color", DEFAULT_CATEGORY_COLOR))
        .bind_json(4, given("icon", ""))
        .bind_json(5, given("parent_id", nullptr))
        .bind(6, clock::db_now());
    st.run();
    // The row is reloaded through load_category, so the 201 answer has the same form, with the
    // same defaults, as every other read.
    return {*load_category(s, s.last_insert_rowid()), 201, {}};
}

CategoryResult edit_category(db::Session& s, std::int64_t id, const Json& body) {
    auto current = load_category(s, id);
    if (!current) return CategoryResult::refuse("Category not found", 404);
    // A body that is not an object changes nothing and answers the current category.
    if (!body.is_object()) return {*current, 200, {}};

    auto set = [&](const char* sql, const Json& value) {
        auto st = s.prepare(sql);
        st.bind_json(1, value).bind(2, id);
        st.run();
    };
    // The name is handled first, so the system-category refusal comes before any update has run. A
    // name that trims to empty is ignored, not refused.
    if (body.contains("name")) {
        const std::string name = trimmed_text(body, "name");
        if (!name.empty()) {
            if ((*current)["is_system"] == true)
                return CategoryResult::refuse("System category names cannot be changed");
            set("UPDATE categories SET name = ? WHERE id = ?", name);
        }
    }
    // Each remaining field is written by its own UPDATE with the body's value as given. is_enabled
    // goes through truthy, and sort_order goes through integer_value, which throws on a malformed
    // value; the updates before it have already run in the caller's transaction.
    if (body.contains("icon")) set("UPDATE categories SET icon = ? WHERE id = ?", body["icon"]);
    if (body.contains("is_enabled"))
        set("UPDATE categories SET is_enabled = ? WHERE id = ?", truthy(body["is_enabled"]));
    if (body.contains("parent_id"))
        set("UPDATE categories SET parent_id = ? WHERE id = ?", body["parent_id"]);
    if (body.contains("color")) set("UPDATE categories SET color = ? WHERE id = ?", body["color"]);
    if (body.contains("sort_order"))
        set("UPDATE categories SET sort_order = ? WHERE id = ?",
            integer_value(body["sort_order"], "sort_order"));
    return {*load_category(s, id), 200, {}};
}

CategoryResult delete_category(db::Session& s, std::int64_t id) {
    auto current = load_category(s, id);
    if (!current) return CategoryResult::refuse("Category not found", 404);
    if ((*current)["is_system"] == true)
        return CategoryResult::refuse("System categories cannot be deleted");

    // The category being deleted is never its own refuge (possible only where "Other" was
    // created by the user): its transactions would point at a row that no longer exists.
    std::optional<std::int64_t> other;
    {
        // This match on 'Other' is exact and case-sensitive, unlike find_category. When no such
        // row exists, other stays empty and the transactions are left with no category.
        auto st = s.prepare("SELECT id FROM categories WHERE name = 'Other' AND id != ? LIMIT 1");
        st.bind(1, id);
        if (st.step()) other = st.col_int(0);
    }
    auto move = s.prepare("UPDATE transactions SET category_id = ? WHERE category_id = ?");
    move.bind(1, other).bind(2, id);
    // The move runs before the delete, so no transaction is left pointing at the removed id.
    const std::int64_t moved = changes_of(s, std::move(move));
    auto del = s.prepare("DELETE FROM categories WHERE id = ?");
    del.bind(1, id);
    del.run();
    return {{{"deleted", id}, {"transactions_moved", moved}}, 200, {}};
}

CategoryResult merge_category(db::Session& s, std::int64_t source_id, const Json& body) {
    const Json target_value =
        body.is_object() && body.contains("target_id") ? body["target_id"] : Json(nullptr);
    // A missing or null target reads as not truthy and gets this refusal; integer_value then
    // throws for a value it cannot read as an integer.
    if (!truthy(target_value)) return CategoryResult::refuse("target_id required");
    const std::int64_t target_id = integer_value(target_value, "target_id");

    auto source = load_category(s, source_id);
    if (!source) return CategoryResult::refuse("Source category not found", 404);
    auto target = load_category(s, target_id);
    if (!target) return CategoryResult::refuse("Target category not found", 404);
    // The sameness test comes after both loads, so a missing id answers 404 even when source and
    // target are equal.
    if (source_id == target_id)
        return CategoryResult::refuse("Source and target cannot be the same");

    auto txns = s.prepare("UPDATE transactions SET category_id = ? WHERE category_id = ?");
    txns.bind(1, target_id).bind(2, source_id);
    const std::int64_t transactions_moved = changes_of(s, std::move(txns));
    // Budget items name their category as text.
    auto items = s.prepare("UPDATE budget_items SET category = ? WHERE category = ?");
    // Budget items match on the exact name text, so the rename uses the loaded names of both
    // categories.
    items.bind(1, (*target)["name"].get<std::string>())
        .bind(2, (*source)["name"].get<std::string>());
    const std::int64_t budget_items_moved = changes_of(s, std::move(items));
    // A system source keeps its row but loses all of its transactions and budget items to the
    // target.
    if ((*source)["is_system"] != true) {
        auto del = s.prepare("DELETE FROM categories WHERE id = ?");
        del.bind(1, source_id);
        del.run();
    }
    return {{{"transactions_moved", transactions_moved},
             {"budget_items_moved", budget_items_moved},
             {"target", *target}},
            200,
            {}};
}

CategoryResult bulk_categorize(db::Session& s, const Json& body) {
    const Json* ids = body.is_object() && body.contains("ids") ? &body["ids"] : nullptr;
    const std::string name = trimmed_text(body, "category");
    // A body that is not an object gives no ids and an empty name, so it is refused here too.
    if (!ids || !ids->is_array() || ids->empty() || name.empty())
        return CategoryResult::refuse("ids and category required");
    auto category_id = find_category(s, name);
    if (!category_id) return CategoryResult::refuse("Category \"" + name + "\" not found");

    // Ids are checked against the table first: unknown or unreadable ids are dropped and repeats
    // collapse in the set, so updated counts distinct existing rows. For ids [3, 3, 99] with no
    // row 99, one row is updated and updated is 1.
    const std::set<std::int64_t> found = existing_transaction_ids(s, *ids);
    auto update = s.prepare("UPDATE transactions SET category_id = ? WHERE id = ?");
    for (std::int64_t id : found) {
        update.bind(1, *category_id).bind(2, id);
        update.run();
        // Reset after each run so the same prepared statement can be bound to the next id.
        update.reset();
    }
    return {{{"updated", found.size()}, {"category", name}}, 200, {}};
}

Json smart_backfill(db::Session& s, bool dry_run) {
    std::vector<std::int64_t> targets;
    {
        auto st = s.prepare(
            "SELECT id FROM categories WHERE lower(name) IN ('other', 'personal') ORDER BY id");
        while (st.step()) targets.push_back(st.col_int(0));
    }
    // targets only tells whether any catch-all category exists; the rows query below matches the
    // names itself.
    if (targets.empty())
        return {{"updated", 0}, {"skipped", 0}, {"message", "No Other/Personal categories found"}};

    struct Row {
        std::int64_t id;
        std::string description, mcc, category;
    };
    // Read first, write after: re-filing moves rows within the index the scan would follow.
    std::vector<Row> rows;
    {
        auto st = s.prepare(
            "SELECT t.id, t.description, t.mcc, c.name FROM transactions t "
            "JOIN categories c ON c.id = t.category_id "
            "WHERE lower(c.name) IN ('other', 'personal') ORDER BY t.id");
        while (st.step())
            rows.push_back(
                {st.col_int(0), text_or_empty(st, 1), text_or_empty(st, 2), text_or_empty(st, 3)});
    }

    CategoryIndex index(s);
    auto refile = s.prepare("UPDATE transactions SET category_id = ? WHERE id = ?");
    std::int64_t updated = 0, skipped = 0;
    Json sample = Json::array();
    // A row whose rule still names Other or Personal, in any letter case, counts as skipped and is
    // left alone. Every other row counts as updated, in a dry run too.
    for (const Row& row : rows) {
        const std::string name = bank::auto_category(row.description, row.mcc);
        const std::string lower = to_lower(name);
        if (lower == "other" || lower == "personal") {
            ++skipped;
            continue;
        }
        // Even in a dry run this lookup can insert a category the rule names; only the transaction
        // updates are withheld.
        const std::int64_t category_id = index.id_for(name);
        // Only the first kMaxSamples re-filed rows are sampled, while the counts cover every row.
        if (sample.size() < kMaxSamples)
            sample.push_back(
                {{"description", first_chars(row.description, kSampleDescriptionChars)},
                 {"from", row.category.empty() ? std::string("Other") : row.category},
                 {"to", name}});
        if (!dry_run) {
            refile.bind(1, category_id).bind(2, row.id);
            refile.run();
            refile.reset();
        }
        ++updated;
    }
    return {{"updated", updated},
            {"skipped", skipped},
            {"dry_run", dry_run},
            {"sample", sample},
            {"message", std::string(dry_run ? "Would update " : "Updated ") +
                            std::to_string(updated) + " transactions. " + std::to_string(skipped) +
                            " remain in Other/Personal (no better match found)."}};
}

Json reclassify_income(db::Session& s, bool dry_run) {
    const auto transfer = find_category(s, "transfer");
    const auto income = find_category(s, "income");
    // find_category ignores letter case, so "Transfer" and "Income" match however they are stored.
    // Both must exist or nothing is read.
    if (!transfer || !income)
        return {{"updated", 0},
                {"sample", Json::array()},
                {"message", "No Transfer/Income category found"}};

    struct Row {
        std::int64_t id;
        std::string description, mcc;
        Json amount;
    };
    std::vector<Row> rows;
    {
        // Only credits filed under Transfer are candidates; debits are never considered.
        auto st = s.prepare(
            "SELECT id, description, mcc, amount FROM transactions "
            "WHERE category_id = ? AND type = 'credit' ORDER BY id");
        st.bind(1, *transfer);
        // amount keeps its stored JSON value, so the samples show it unrounded.
        while (st.step())
            rows.push_back(
                {st.col_int(0), text_or_empty(st, 1), text_or_empty(st, 2), st.col_json(3)});
    }

    auto refile = s.prepare("UPDATE transactions SET category_id = ? WHERE id = ?");
    std::int64_t updated = 0;
    Json sample = Json::array();
    for (const Row& row : rows) {
        // A row moves only when the rule's answer, lower-cased, is exactly income; any other
        // answer leaves it under Transfer.
        if (to_lower(bank::auto_category(row.description, row.mcc)) != "income") continue;
        if (sample.size() < kMaxSamples)
            sample.push_back(
                {{"description", first_chars(row.description, kSampleDescriptionChars)},
                 {"amount", row.amount}});
        if (!dry_run) {
            refile.bind(1, *income).bind(2, row.id);
            refile.run();
            refile.reset();
        }
        ++updated;
    }
    return {{"updated", updated},
            {"dry_run", dry_run},
            {"sample", sample},
            {"message", std::string(dry_run ? "Would move " : "Moved ") + std::to_string(updated) +
                            " transaction(s) from Transfer to Income."}};
}

Json suggest_category_for_merchant(db::Session& s, std::string_view merchant) {
    const Json none = {{"category", nullptr}, {"confidence_pct", nullptr}, {"sample_size", 0}};
    const std::string text = trim(merchant);
    // A merchant that is empty after trimming gets the empty answer without a query.
    if (text.empty()) return none;

    // The merchant's text is matched literally: its '%', '_' and the escape character itself
    // are escaped. LIKE folds ASCII letters without building a lower-cased copy of every row.
    std::string pattern = "%";
    // For the text 50%_off the pattern becomes %50\%\_off%, so % and _ match only themselves.
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    // Counted per category id in one pass over the table, then named: the join runs once per
    // category, not once per matching row. The unary + keeps SQLite from grouping along the
    // category index, which would read the table in random order.
    auto st = s.prepare(
        "SELECT c.name, m.n FROM (SELECT category_id, count(*) AS n FROM transactions "
        "WHERE category_id IS NOT NULL AND merchant LIKE ? ESCAPE '\\' GROUP BY +category_id) m "
        "JOIN categories c ON c.id = m.category_id ORDER BY m.n DESC");
    st.bind(1, pattern);
    std::string best;
    std::int64_t best_count = 0, total = 0;
    // Rows arrive with the highest count first, so the first row returned gives the best category,
    // and total sums the counts of every category. With counts 6, 3 and 1, the first category wins
    // at 60 percent with sample_size 10.
    while (st.step()) {
        const std::int64_t n = st.col_int(1);
        if (total == 0) {
            best = text_or_empty(st, 0);
            best_count = n;
        }
        total += n;
    }
    // When no filed transaction matches, total stays zero, and the empty answer avoids a division
    // by zero.
    if (total == 0) return none;
    // Divided first, then scaled: the order decides which way a share such as 49 of 80
    // (61.250000000000007 this way) rounds.
    return {{"category", best},
            {"confidence_pct",
             round_to(static_cast<double>(best_count) / static_cast<double>(total) * 100.0, 1)},
            {"sample_size", total}};
}

}  // namespace tillhaven::ledger
