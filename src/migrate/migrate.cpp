/*
 * Brings the database up to the current schema at start. run_migration_if_needed does nothing when
 * the recorded version already equals SCHEMA_VERSION. Otherwise it first runs the structural steps
 * in order: tables, columns from ADDED_COLUMNS, indexes, then late tables. Any of these stops the
 * run with a MigrationError. It then runs the data steps inside one write transaction. The version
 * is recorded only when those data steps commit, so a failed run is tried again at the next start.
 * The shown steps look at what exists before adding, and one-time steps are guarded by flags in
 * the settings table.
 */
#include "migrate/migrate.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/category_tree.h"
#include "core/database/database.h"
#include "core/database/schema.h"
#include "core/household/household.h"

namespace tillhaven::migrate {

namespace fs = std::filesystem;

// Entries of one table are kept adjacent: _add_missing_columns reads a table's columns once per
// run of equal table names. A table split into two runs is read twice but still works.
const std::vector<AddedColumn>& ADDED_COLUMNS() {
    static const std::vector<AddedColumn> columns = {
        {"transactions", "merchant", "VARCHAR(120) DEFAULT ''"},
        {"transactions", "posted_date", "DATE"},
        {"transactions", "running_balance", "FLOAT"},
        {"transactions", "mcc", "VARCHAR(4) DEFAULT ''"},
        {"transactions", "card_last4", "VARCHAR(4) DEFAULT ''"},
        {"transactions", "source", "VARCHAR(10) DEFAULT ''"},
        {"transactions", "import_id", "VARCHAR(64) DEFAULT ''"},
        {"transactions", "check_number", "VARCHAR(20) DEFAULT ''"},
        {"debt_accounts", "linked_account_id", "INTEGER REFERENCES accounts(id)"},
        {"debt_accounts", "credit_limit", "FLOAT"},
        {"debt_accounts", "paid_off_at", "DATE"},
        {"debt_accounts", "debt_type", "VARCHAR(20) DEFAULT 'credit'"},
        {"debt_accounts", "end_date", "DATE"},
        {"debt_accounts", "interest_rate_source", "VARCHAR(12)"},
        {"debt_accounts", "minimum_payment_source", "VARCHAR(12)"},
        {"accounts", "minimum_balance", "FLOAT DEFAULT 0"},
        {"categories", "is_optional", "BOOLEAN DEFAULT 0"},
        {"categories", "is_enabled", "BOOLEAN DEFAULT 1"},
        {"categories", "icon", "VARCHAR(20) DEFAULT ''"},
        {"debt_balance_history", "interest_charged", "FLOAT"},
        {"debt_balance_history", "statement_period_end", "VARCHAR(10)"},
        {"debt_ledger_entries", "linked_recurring_payment_id",
         "INTEGER REFERENCES recurring_debt_payments(id)"},
        {"byb_items", "replacing_id", "INTEGER"},
        {"byb_items", "decision", "VARCHAR(20)"},
        {"byb_items", "dti_before", "FLOAT"},
        {"byb_items", "dti_after", "FLOAT"},
        {"byb_items", "payoff_impact", "FLOAT"},
        {"byb_items", "whats_left_before", "FLOAT"},
        {"byb_items", "whats_left_after", "FLOAT"},
        {"byb_items", "actual_cost", "FLOAT"},
        {"byb_items", "decided_at", "DATETIME"},
    };
    return columns;
}

// Old name first, new name second; applied once, by _rename_old_budget_categories.
const std::vector<RenamedBudgetCategory>& OLD_BUDGET_CATEGORY_NAMES() {
    static const std::vector<RenamedBudgetCategory> names = {
        {"Housing", "Rent / Mortgage"},
        {"Streaming", "Streaming Video"},
        {"Interest", "Interest / Fees"},
    };
    return names;
}

namespace {

const Logger& log() {
    return get_logger("tillhaven.migrate");
}

// Progress of the structural and one-time steps, for whoever watches the console at start.
void _progress(const std::string& line) {
    // std::endl flushes, so each line shows at once even if start-up stops later.
    std::cout << line << std::endl;
}

// Indexes that older files may lack (created with their tables in fresh files).
constexpr const char* kIndexes[][2] = {
    {"ix_txn_account_import",
     "CREATE INDEX IF NOT EXISTS ix_txn_account_import ON transactions (account_id, import_id)"},
    {"ix_txn_account_date",
     "CREATE INDEX IF NOT EXISTS ix_txn_account_date ON transactions (account_id, date)"},
    {"ix_txn_category", "CREATE INDEX IF NOT EXISTS ix_txn_category ON transactions (category_id)"},
    {"ix_txn_spending",
     "CREATE INDEX IF NOT EXISTS ix_txn_spending ON transactions (type, date, category_id, amount, "
     "merchant)"},
    {"ix_dle_recurring",
     "CREATE INDEX IF NOT EXISTS ix_dle_recurring ON debt_ledger_entries "
     "(linked_recurring_payment_id)"},
};

// Fallback categories that other steps file rows under; they must exist whatever the user did.
struct FallbackCategory {
    const char* name;
    const char* type;
    const char* color;
};
// Inserted with sort order 99 and the system flag by _ensure_fallback_categories.
constexpr FallbackCategory kFallbackCategories[] = {
    {"Interest / Fees", "expense", "#dc2626"},
    {"Other", "expense", "#6b7280"},
    {"Transfer", "transfer", "#94a3b8"},
};

// Runs a structural step; a failure stops the migration with the step's name in the message.
template <class F>
void _structural(const std::string& step, F&& f) {
    // Only std::exception is wrapped with the step name; anything else passes through unchanged.
    try {
        f();
    } catch (const std::exception& e) {
        throw MigrationError("Schema migration failed while " + step + ": " + e.what());
    }
}

// Any failure reads as "no version", which leads to a full migration rather than a failed start.
std::optional<std::string> _recorded_version() {
    try {
        db::SessionScope s;
        return db::setting_value(*s, SCHEMA_VERSION_KEY);
    } catch (const std::exception&) {
        return std::nullopt;  // no settings table yet, or an unreadable file
    }
}

bool _table_exists(db::Session& s, std::string_view table) {
    auto st = s.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, table);
    // True when sqlite_master has a row, meaning the table exists.
    return st.step();
}

// Column names compare without case, as SQLite's do.
std::set<std::string> _column_names(db::Session& s, std::string_view table) {
    std::set<std::string> names;
    auto st = s.prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) names.insert(to_lower(st.col_text(0)));
    return names;
}

void _add_missing_columns() {
    const auto& all = ADDED_COLUMNS();
    // i is advanced only by the inner loop. For example, eight "transactions" entries give one
    // column read and eight checks before i reaches "debt_accounts".
    for (size_t i = 0; i < all.size();) {
        const std::string table(all[i].table);
        std::set<std::string> present;
        _structural("reading the columns of " + table, [&] {
            db::SessionScope s;
            present = _column_names(*s, table);
        });
        for (; i < all.size() && all[i].table == table; ++i) {
            const std::string column(all[i].column);
            // Compared in lower case, so an existing "Merchant" column counts as present.
            if (present.count(to_lower(column))) continue;
            // Each column gets its own session and commit, so columns already added stay if a
            // later one fails.
            _structural("adding column " + table + "." + column, [&] {
                db::SessionScope s;
                // Built only from the constant list above: no outside text reaches this SQL.
                s->exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " +
                        std::string(all[i].declaration));
                s->commit();
            });
            _progress("Migration: added " + table + "." + column);
        }
    }
}

// One session and one commit for all indexes; IF NOT EXISTS makes a repeat run harmless.
void _create_missing_indexes() {
    db::SessionScope s;
    for (const auto& [name, sql] : kIndexes)
        _structural(std::string("creating index ") + name, [&] { s->exec(sql); });
    _structural("committing the indexes", [&] { s->commit(); });
}

void _check_late_tables() {
    db::SessionScope s;
    // A missing history table is only logged; the migration goes on.
    if (!_table_exists(*s, "debt_balance_history"))
        log().error(
            "Table debt_balance_history is missing after table creation; debt balance history "
            "will not be recorded");
    if (_table_exists(*s, "sinking_funds")) return;
    // Creates sinking_funds from its entry in the schema's table list when the file lacks it.
    for (const auto& t : db::all_tables()) {
        if (t.name != "sinking_funds") continue;
        _structural("creating table sinking_funds", [&] {
            s->exec(std::string(t.create_sql));
            s->commit();
        });
    }
}

// Step: every category of the tree exists by name, and the flags the tree fixes are set.
void _top_up_categories(db::Session& s) {
    struct Existing {
        std::int64_t id;
        std::optional<std::string> icon;
        std::optional<std::int64_t> is_optional, is_enabled;
    };
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, Existing, std::less<>> by_name;
    {
        auto st = s.prepare("SELECT id, name, icon, is_optional, is_enabled FROM categories");
        while (st.step())
            by_name[st.col_text(1)] = {st.col_int(0), st.col_opt_text(2), st.col_opt_int(3),
                                       st.col_opt_int(4)};
    }
    const std::string now = clock::db_now();
    int added = 0;
    auto visit = [&](std::string_view name, std::string_view type, std::string_view color,
                     std::string_view icon, std::optional<std::string_view> parent, int order,
                     bool optional) {
        if (auto it = by_name.find(name); it != by_name.end()) {
            Existing e = it->second;
            bool changed = false;
            // An icon is filled only when the row has none and the tree gives one; an icon the
            // user set is kept.
            if ((!e.icon || e.icon->empty()) && !icon.empty()) {
                e.icon = std::string(icon);
                changed = true;
            }
            // is_optional is always brought to the tree's value.
            if (e.is_optional != std::optional<std::int64_t>(optional ? 1 : 0)) {
                e.is_optional = optional ? 1 : 0;
                changed = true;
            }
            // is_enabled is set only when NULL, so a user's existing 0 or 1 survives. A NULL
            // becomes disabled for optional categories and enabled otherwise.
            if (!e.is_enabled) {
                e.is_enabled = optional ? 0 : 1;
                changed = true;
            }
            if (!changed) return;
            auto st = s.prepare(
                "UPDATE categories SET icon = ?, is_optional = ?, is_enabled = ? WHERE id = ?");
            st.bind(1, e.icon).bind(2, e.is_optional).bind(3, e.is_enabled).bind(4, e.id);
            st.run();
            it->second = e;
            return;
        }
        std::optional<std::int64_t> parent_id;
        if (parent) {
            auto p = by_name.find(*parent);
            if (p == by_name.end()) return;  // the user removed the parent: leave its children out
            parent_id = p->second.id;
        }
        const std::int64_t id =
            db::insert_system_category(s, name, type, color, icon, parent_id, order, optional, now);
        // The new row is recorded so later children find its id, and a name repeated in the tree
        // is not inserted twice.
        by_name[std::string(name)] = {id, std::string(icon), optional ? 1 : 0, optional ? 0 : 1};
        ++added;
    };
    const auto& tree = db::CATEGORY_TREE();
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto& p = tree[i];
        // Top-level order is the index in the tree. A child's order is its index among siblings.
        // Children take the parent's type and colour. A child is optional when it or its parent
        // is.
        visit(p.name, p.type, p.color, p.icon, std::nullopt, static_cast<int>(i), p.optional);
        for (size_t j = 0; j < p.children.size(); ++j) {
            const auto& c = p.children[j];
            visit(c.name, p.type, p.color, c.icon, p.name, static_cast<int>(j),
                  p.optional || c.optional);
        }
    }
    if (added > 0) _progress(strfmt("Migration: seeded %d new categories", added));
}

// Step, once: budget lines still filed under a name of an older build take the new name. Never
// again afterwards, since the user may have chosen such a name since.
void _rename_old_budget_categories(db::Session& s) {
    // Once the flag exists the step never runs again.
    if (db::_get_setting(s, FLAT_CATEGORY_NAMES_FLAG)) return;
    int changed = 0;
    for (const auto& r : OLD_BUDGET_CATEGORY_NAMES()) {
        auto st = s.prepare("UPDATE budget_items SET category = ? WHERE category = ?");
        st.bind(1, r.new_name).bind(2, r.old_name);
        st.run();
        // Summed after each update: the rows that update renamed.
        changed += s.changes();
    }
    // The flag is set even when nothing was renamed.
    db::put_setting(s, FLAT_CATEGORY_NAMES_FLAG, "1");
    if (changed > 0)
        _progress(strfmt("Migration: updated %d budget item category names (one-time)", changed));
}

void _ensure_fallback_categories(db::Session& s) {
    const std::string now = clock::db_now();
    for (const auto& c : kFallbackCategories) {
        auto exists = s.prepare("SELECT 1 FROM categories WHERE name = ?");
        exists.bind(1, c.name);
        // Any existing category of that name counts, whatever its type.
        if (exists.step()) continue;
        auto st = s.prepare(
            "INSERT INTO categories (name, type, color, icon, sort_order, is_system, is_optional, "
            "is_enabled, created_at) VALUES (?, ?, ?, '', 99, 1, 0, 1, ?)");
        st.bind(1, c.name).bind(2, c.type).bind(3, c.color).bind(4, now);
        st.run();
    }
}

// Removes the cloud assistant's key from config.json, keeping every other member. True when the
// key was there and the file was replaced (in one rename, so a crash leaves the old or the new
// file, never a half-written one).
bool _remove_cloud_key(const fs::path& config) {
    // Unreadable or malformed files are logged and left alone, and the migration continues with
    // false.
    auto untouched = [](const std::string& reason) {
        log().warning("Cloud AI removal: config.json not readable, left untouched: " + reason);
        return false;
    };
    std::error_code ec;
    const bool exists = fs::exists(config, ec);
    if (ec) return untouched(ec.message());
    if (!exists) return false;
    std::ifstream in(config, std::ios::binary);
    if (!in) return untouched(std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();  // an empty file sets failbit here; it is refused as JSON below
    if (in.bad()) return untouched("read error");
    if (!is_valid_utf8(text.str())) return untouched("not UTF-8 text");
    std::optional<Json> parsed = parse_json(text.str());
    if (!parsed) return untouched("not valid JSON");
    Json doc = std::move(*parsed);
    // Valid JSON without the key, or not an object, is left as it is.
    if (!doc.is_object() || !doc.contains("ANTHROPIC_API_KEY")) return false;
    doc.erase("ANTHROPIC_API_KEY");

    // The temporary file sits beside config.json, so the rename stays on one file system.
    const fs::path tmp = config.parent_path() / "config.json.tmp";
    try {
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << doc.dump(2);
            out.close();
            if (!out) throw std::runtime_error("could not write " + tmp.string());
        }
        // The file holds other services' keys: it stays as private as it was.
        fs::permissions(tmp, fs::status(config).permissions(), fs::perm_options::replace);
        fs::rename(tmp, config);
    } catch (...) {
        // Cleanup uses ec so it cannot throw over the original error.
        fs::remove(tmp, ec);
        throw;
    }
    return true;
}

// Step, once: the old cloud assistant's settings and key go; the page is told once when that
// affected the user. A key held in the environment is never touched.
void _remove_cloud_ai(db::Session& s, const fs::path& data_dir) {
    if (db::_get_setting(s, CLOUD_AI_REMOVED_FLAG)) return;
    bool was_cloud = false;
    if (auto provider = db::_get_setting(s, "ai_provider")) {
        // Trimmed and lower-cased, so " Cloud " counts as cloud.
        was_cloud = to_lower(trim(provider->value.value_or(""))) == "cloud";
        // The provider setting is deleted whatever its value.
        auto del = s.prepare("DELETE FROM app_settings WHERE id = ?");
        del.bind(1, provider->id);
        del.run();
    }
    bool key_removed = _remove_cloud_key(data_dir / "config.json");
    // The notice is stored only when the user was affected, as a small JSON object for the page.
    if (was_cloud || key_removed)
        db::put_setting(s, CLOUD_AI_NOTICE_KEY,
                        dump_json({{"was_cloud", was_cloud}, {"key_removed", key_removed}}));
    log().info(strfmt("Cloud AI removal: was_cloud=%s key_removed=%s", was_cloud ? "true" : "false",
                      key_removed ? "true" : "false"));
    // The flag is written in the same transaction, so it commits only together with the removal.
    db::put_setting(s, CLOUD_AI_REMOVED_FLAG, "1");
}

// Steps 8 to 12 as one unit of work: all of them or none.
bool _data_steps(const fs::path& data_dir) {
    // One write transaction for all steps. Any std::exception rolls everything back and returns
    // false, so the version is not recorded.
    db::SessionScope s;
    try {
        s->begin_write();
        _top_up_categories(*s);
        _rename_old_budget_categories(*s);
        // The count of facts carried is only logged.
        int carried = household::carry_over(*s);
        log().info(strfmt("Household facts carried over: %d", carried));
        _ensure_fallback_categories(*s);
        _remove_cloud_ai(*s, data_dir);
        s->commit();
        return true;
    } catch (const std::exception& e) {
        log().error(strfmt("Migration failed during category seed/rename: %s", e.what()),
                    last_throw_trace());
        s->rollback();
        return false;
    }
}

// A failure is logged, not thrown, so the next start simply runs the migration again.
void _record_version() {
    try {
        db::SessionScope s;
        db::put_setting(*s, SCHEMA_VERSION_KEY, SCHEMA_VERSION);
        s->commit();
        log().info(strfmt("Schema migrated to %s", std::string(SCHEMA_VERSION).c_str()));
    } catch (const std::exception& e) {
        log().error(strfmt("Could not record schema_version: %s", e.what()), last_throw_trace());
    }
}

}  // namespace

void run_migration_if_needed(const fs::path& data_dir) {
    // Selects the database before any session is opened.
    db::use_default_database();
    auto version = _recorded_version();
    // An unrecorded version (nullopt) never equals SCHEMA_VERSION, so it migrates. When equal,
    // version holds a value and may be dereferenced.
    if (version == SCHEMA_VERSION) {
        log().info(strfmt("Schema already at %s — migration skipped", version->c_str()));
        return;
    }
    // Tables come first, since the column, index and data steps read them.
    _structural("creating the missing tables", [] { db::init_db(); });
    _add_missing_columns();
    _create_missing_indexes();
    _check_late_tables();
    // Recorded only after the data steps committed.
    if (_data_steps(data_dir)) _record_version();
}

void run_migration_if_needed() {
    db::use_default_database();
    // The same migration with the default data directory as the place of config.json.
    run_migration_if_needed(db::DATA_DIR());
}

}  // namespace tillhaven::migrate
