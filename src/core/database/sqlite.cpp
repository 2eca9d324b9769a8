/*
 * Wraps SQLite's C interface in two types. A Connection opens the file, configures it and caches
 * one prepared handle per distinct SQL text; a Statement binds values, steps and reads columns
 * through either a borrowed cached handle or one it owns. prepare lends the cached handle unless
 * it is still mid-step higher up the stack. A borrowed handle is reset and unbound when its
 * Statement dies, which is what lets the next prepare of the same text take it again. Failing
 * return codes become a DbError carrying SQLite's message and primary code.
 */
#include "core/database/sqlite.h"

#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tillhaven::db {

// With a connection the message is that connection's most recent error text, otherwise the generic
// text for the code; a non-empty context such as "bind" is put in front with ": ".
void throw_db_error(sqlite3* db, int rc, std::string_view context) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!context.empty()) msg = std::string(context) + ": " + msg;
    throw DbError(rc, msg);
}

// A moved-from Statement holds null and does nothing here. A borrowed handle is reset and unbound
// rather than finalized, so it returns to the cache idle and carries no old values into its next
// use.
Statement::~Statement() {
    if (!st_) return;
    if (owned_) {
        sqlite3_finalize(st_);
    } else {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
}

#define TH_CHECK_BIND(expr)                                                        \
    do {                                                                           \
        int rc_ = (expr);                                                          \
        if (rc_ != SQLITE_OK) throw_db_error(sqlite3_db_handle(st_), rc_, "bind"); \
    } while (0)

Statement& Statement::bind(int i, std::nullptr_t) {
    TH_CHECK_BIND(sqlite3_bind_null(st_, i));
    return *this;
}
Statement& Statement::bind(int i, std::int64_t v) {
    TH_CHECK_BIND(sqlite3_bind_int64(st_, i, v));
    return *this;
}
Statement& Statement::bind(int i, double v) {
    TH_CHECK_BIND(sqlite3_bind_double(st_, i, v));
    return *this;
}
Statement& Statement::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since the view may not outlive the statement;
    // the explicit length means no terminating nul is needed.
    TH_CHECK_BIND(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_json(int i, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return bind(i, nullptr);
        case Json::value_t::boolean:
            return bind(i, v.get<bool>());
        case Json::value_t::number_integer:
            return bind(i, v.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            // Above INT64_MAX the cast would store a negative number: refuse instead.
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                throw NumberRangeError("'" + v.dump() + "' is outside the range of whole numbers");
            return bind(i, static_cast<std::int64_t>(u));
        }
        case Json::value_t::number_float: {
            // An infinity would poison every sum it enters, and SQLite stores a NaN as null.
            const double d = v.get<double>();
            if (!std::isfinite(d)) throw NumberRangeError("a number to store is not finite");
            return bind(i, d);
        }
        case Json::value_t::string:
            return bind(i, v.get_ref<const std::string&>());
        default:
            // Arrays and objects are stored as their serialised JSON text.
            return bind(i, dump_json(v));
    }
}

bool Statement::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_db_error(sqlite3_db_handle(st_), rc, "");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(st_);
}

int Statement::column_count() const {
    return sqlite3_column_count(st_);
}
std::string Statement::column_name(int i) const {
    return sqlite3_column_name(st_, i);
}
bool Statement::is_null(int i) const {
    return sqlite3_column_type(st_, i) == SQLITE_NULL;
}
std::int64_t Statement::col_int(int i) const {
    return sqlite3_column_int64(st_, i);
}
double Statement::col_double(int i) const {
    return sqlite3_column_double(st_, i);
}

std::string Statement::col_text(int i) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    if (!p) return {};
    // The text is fetched before its byte count, the order in which the count matches the
    // converted text; passing the length keeps any embedded nul bytes.
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

std::string_view Statement::col_view(int i) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    if (!p) return {};
    // The view points into SQLite's own buffer, so it dies at the next step or reset, including
    // the reset done when a borrowed Statement is destroyed.
    return {p, static_cast<size_t>(sqlite3_column_bytes(st_, i))};
}

std::optional<std::int64_t> Statement::col_opt_int(int i) const {
    if (is_null(i)) return std::nullopt;
    return col_int(i);
}
std::optional<double> Statement::col_opt_double(int i) const {
    if (is_null(i)) return std::nullopt;
    return col_double(i);
}
std::optional<std::string> Statement::col_opt_text(int i) const {
    if (is_null(i)) return std::nullopt;
    return col_text(i);
}

Json Statement::col_json(int i) const {
    switch (sqlite3_column_type(st_, i)) {
        case SQLITE_INTEGER:
            return col_int(i);
        case SQLITE_FLOAT:
            return col_double(i);
        case SQLITE_NULL:
            return nullptr;
        default:
            return col_text(i);
    }
}

Json Statement::row_json() const {
    Json row = Json::object();
    // Columns sharing a name overwrite one another, so the last one wins.
    for (int i = 0; i < column_count(); ++i) row[column_name(i)] = col_json(i);
    return row;
}

struct Connection::Cache {
    std::unordered_map<std::string, sqlite3_stmt*> stmts;
};

namespace {
// Before SQLite's first use: no global memory statistics, whose mutex every allocation of every
// connection would otherwise take.
void configure_sqlite_once() {
    // A static local's initialiser runs exactly once even when threads race. The configuration
    // only takes effect before sqlite3_initialize, which is why this runs ahead of every open.
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)done;
}
}  // namespace

Connection::Connection(const std::string& path, int busy_timeout_ms) : cache_(new Cache) {
    configure_sqlite_once();
    int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        // The destructor does not run when a constructor throws, so the cache is freed here;
        // sqlite3_close_v2 accepts a null handle.
        delete cache_;
        throw DbError(rc, "cannot open database " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    // With extended codes off, DbError::code holds primary codes such as SQLITE_BUSY, so callers
    // compare against those.
    sqlite3_extended_result_codes(db_, 0);
    // Reads map the file instead of copying pages through the page cache: whole-ledger scans
    // (lists sorted by date, searches, balance sums) run about twice as fast.
    sqlite3_exec(db_, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
}

Connection::~Connection() {
    // Cached handles are finalized before the close; close_v2 still defers the close while an
    // owned Statement remains unfinalized.
    for (auto& [_, st] : cache_->stmts) sqlite3_finalize(st);
    delete cache_;
    if (db_) sqlite3_close_v2(db_);
}

Statement Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_->stmts.find(key);
    if (it != cache_->stmts.end()) {
        // sqlite3_stmt_busy is false once a handle was reset or ran to its end, so such a handle
        // is lent out again.
        if (!sqlite3_stmt_busy(it->second)) return Statement(it->second, false);
        // The cached handle is in use further up the stack: give this caller its own.
        sqlite3_stmt* own = nullptr;
        // This extra handle is never cached; its Statement finalizes it.
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &own, nullptr);
        if (rc != SQLITE_OK) throw_db_error(db_, rc, "prepare");
        return Statement(own, true);
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) throw_db_error(db_, rc, "prepare");
    cache_->stmts.emplace(std::move(key), st);
    return Statement(st, false);
}

void Connection::exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string m = msg ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
        throw DbError(rc, m);
    }
}

}  // namespace tillhaven::db
