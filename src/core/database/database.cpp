/*
 * Finds and prepares the data folder, builds a fresh database file, and keeps key-value settings.
 * DATA_DIR is decided on its first call, creating the folder and restricting its permissions.
 * DB_PATH is derived from DATA_DIR, and use_default_database points Session at it only when no
 * path has been set yet. init_db creates the missing tables in one transaction and seeds the
 * category tree in a second one, so a failed seed cannot undo the tables. put_setting writes
 * inside the caller's session and leaves the commit to the caller, while _get_config_value looks
 * in the environment first and then in config.json files.
 */
#include "core/database/database.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/clock.h"
#include "common/json.h"
#include "common/text.h"
#include "core/database/category_tree.h"
#include "core/database/schema.h"

namespace tillhaven::db {

namespace fs = std::filesystem;

namespace {

// Unset and empty variables both give "", so callers treat them alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Without HOME, the paths fall back to the current directory.
fs::path home_dir() {
    std::string h = env("HOME");
    return h.empty() ? fs::path(".") : fs::path(h);
}

}  // namespace

// The household's finances are the owner's alone: the data folder is 0700 and the files the
// system keeps there 0600, whatever the umask was when an older version made them.
void make_data_dir_private(const fs::path& dir) {
    using P = fs::perms;
    // Every call takes ec, so a permission change that fails is ignored and the file keeps its
    // mode.
    std::error_code ec;
    fs::permissions(dir, P::owner_all, fs::perm_options::replace, ec);
    for (const char* name :
         {"tillhaven.db", "tillhaven.db-journal", "tillhaven.db-wal", "tillhaven.db-shm",
          "tillhaven.log", "tillhaven.log.1", "tillhaven.log.2"}) {
        fs::path f = dir / name;
        // symlink_status does not follow links, so a symlink under a listed name is skipped and
        // its target's mode is left untouched.
        if (fs::is_regular_file(fs::symlink_status(f, ec)))
            fs::permissions(f, P::owner_read | P::owner_write, fs::perm_options::replace, ec);
    }
}

namespace {

fs::path decide_data_dir() {
    std::string override_dir = env("TILLHAVEN_DATA_DIR");
    fs::path dir;
    if (!override_dir.empty()) {
        dir = override_dir;
    } else {
#if defined(_WIN32)
        std::string local = env("LOCALAPPDATA");
        fs::path base = local.empty() ? home_dir() / "AppData" / "Local" : fs::path(local);
#elif defined(__APPLE__)
        fs::path base = home_dir() / "Library" / "Application Support";
#else
        std::string xdg = env("XDG_DATA_HOME");
        fs::path base = xdg.empty() ? home_dir() / ".local" / "share" : fs::path(xdg);
#endif
        dir = base / "Tillhaven";
    }
    // The folder must exist before make_data_dir_private can restrict it.
    fs::create_directories(dir);  // throws on failure
    make_data_dir_private(dir);
    return dir;
}

std::mutex g_base_mutex;
fs::path g_base_dir;

}  // namespace

const fs::path& DATA_DIR() {
    // A function-local static is set on the first call. If decide_data_dir throws, the static
    // stays uninitialised and the next call tries again.
    static const fs::path dir = decide_data_dir();
    return dir;
}

const fs::path& DB_PATH() {
    static const fs::path path = DATA_DIR() / "tillhaven.db";
    return path;
}

void set_base_dir(const fs::path& dir) {
    std::lock_guard lk(g_base_mutex);
    g_base_dir = dir;
}

fs::path base_dir() {
    std::lock_guard lk(g_base_mutex);
    return g_base_dir;
}

void use_default_database() {
    // A path set earlier is kept, so repeated calls change nothing.
    if (Session::database_path().empty()) Session::set_database_path(DB_PATH());
}

void init_db() {
    use_default_database();
    {
        SessionScope s;
        for (const auto& table : all_tables()) {
            // A SELECT is read-only, so preparing it starts no write transaction; only the CREATE
            // statements below do.
            auto exists = s->prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
            exists.bind(1, table.name);
            bool present = exists.step();
            exists.reset();
            if (present) continue;
            s->exec(std::string(table.create_sql));
            for (auto idx : table.index_sql) s->exec(std::string(idx));
        }
        // When every table already existed, no transaction was opened, and commit only ends the
        // write.
        s->commit();
    }
    // The seed gets its own transaction, so its rollback leaves the committed tables in place.
    SessionScope s;
    try {
        auto count = s->prepare("SELECT COUNT(*) FROM categories");
        count.step();
        bool empty = count.col_int(0) == 0;
        count.reset();
        if (empty) {
            // The seed runs only into an empty table, so a restart does not insert the tree a
            // second time.
            seed_category_tree(*s);
            s->commit();
        }
    } catch (const std::exception&) {
        // A failed seed leaves the table empty; the next start tries again.
        s->rollback();
    }
}

std::int64_t insert_system_category(Session& session, std::string_view name, std::string_view type,
                                    std::string_view color, std::string_view icon,
                                    std::optional<std::int64_t> parent_id, int sort_order,
                                    bool optional, const std::string& now) {
    auto st = session.prepare(
        "INSERT INTO categories (name, type, color, icon, parent_id, sort_order, is_system, "
        "is_optional, is_enabled, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?)");
    st.bind(1, name).bind(2, type).bind(3, color).bind(4, icon).bind(5, parent_id);
    // is_enabled is bound as the negation of optional, so an optional category starts disabled.
    st.bind(6, sort_order).bind(7, optional).bind(8, !optional).bind(9, now);
    st.run();
    return session.last_insert_rowid();
}

void seed_category_tree(Session& session) {
    const std::string now = clock::db_now();
    auto insert = [&](std::string_view name, std::string_view type, std::string_view color,
                      std::string_view icon, std::optional<std::int64_t> parent, int order,
                      bool optional) {
        insert_system_category(session, name, type, color, icon, parent, order, optional, now);
    };
    const auto& tree = CATEGORY_TREE();
    // Parents go in first with no parent_id, and sort_order is their tree index: the third parent
    // gets 2.
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto& p = tree[i];
        insert(p.name, p.type, p.color, p.icon, std::nullopt, static_cast<int>(i), p.optional);
    }
    // The table was empty before seeding, so this map holds exactly the parents just inserted.
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, std::int64_t, std::less<>> ids;
    {
        auto st = session.prepare("SELECT id, name FROM categories");
        while (st.step()) ids[st.col_text(1)] = st.col_int(0);
    }
    for (const auto& p : tree) {
        auto parent = ids.find(p.name);
        for (size_t j = 0; j < p.children.size(); ++j) {
            const auto& c = p.children[j];
            // Children take the parent's type and color, and their sort_order restarts at 0 under
            // each parent. A child is optional when either it or its parent is marked optional.
            insert(c.name, p.type, p.color, c.icon, parent->second, static_cast<int>(j),
                   p.optional || c.optional);
        }
    }
}

std::optional<AppSetting> _get_setting(Session& session, std::string_view key) {
    auto st = session.prepare(
        "SELECT id, \"key\", value, updated_at FROM app_settings WHERE \"key\" = ?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return AppSetting{st.col_int(0), st.col_text(1), st.col_opt_text(2), st.col_opt_text(3)};
}

std::optional<std::string> setting_value(Session& session, std::string_view key) {
    auto row = _get_setting(session, key);
    if (!row) return std::nullopt;
    // A row whose value is NULL reads as "", while a missing row gives nullopt.
    return row->value.value_or("");
}

void put_setting(Session& session, std::string_view key, std::string_view value) {
    const std::string now = clock::db_now();
    // The update takes the write lock, so the insert of a key that was missing cannot race with
    // another writer's insert of the same key.
    auto update =
        session.prepare("UPDATE app_settings SET value = ?, updated_at = ? WHERE \"key\" = ?");
    update.bind(1, value).bind(2, now).bind(3, key);
    update.run();
    // changes() counts the rows the UPDATE touched, and zero means the key is absent, so it is
    // inserted.
    if (session.changes() > 0) return;
    auto insert =
        session.prepare("INSERT INTO app_settings (\"key\", value, updated_at) VALUES (?, ?, ?)");
    insert.bind(1, key).bind(2, value).bind(3, now);
    insert.run();
}

std::string _get_config_value(std::string_view name) {
    static constexpr std::string_view kPlaceholder = "your-api-key-here";
    // A value that is empty after trimming, or that equals the placeholder text, counts as not
    // configured.
    auto usable = [](const std::string& v) { return !v.empty() && v != kPlaceholder; };
    std::string from_env = trim(env(std::string(name).c_str()));
    if (usable(from_env)) return from_env;

    std::vector<fs::path> files;
    // DATA_DIR throws when the folder cannot be created; that location is then skipped.
    try {
        files.push_back(DATA_DIR() / "config.json");
    } catch (const std::exception&) {
    }
    if (auto b = base_dir(); !b.empty()) files.push_back(b / "config.json");
    files.push_back(home_dir() / "config.json");
    // The data folder, the base folder and the home folder are tried in that order, and the first
    // usable string wins. A file that is unreadable, not a JSON object, or missing the key falls
    // through to the next one.
    for (const auto& f : files) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) continue;
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        auto doc = parse_json(ss.str());
        if (!doc || !doc->is_object()) continue;
        auto it = doc->find(std::string(name));
        if (it == doc->end() || !it->is_string()) continue;
        std::string v = trim(it->get<std::string>());
        if (usable(v)) return v;
    }
    return {};
}

}  // namespace tillhaven::db
