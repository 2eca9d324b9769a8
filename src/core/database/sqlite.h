#pragma once
// A thin RAII layer over SQLite: connections and prepared statements. Values are always bound,
// never spliced into SQL text.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tillhaven::db {

class DbError : public std::runtime_error {
  public:
    DbError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// A prepared statement. Either owns its handle or borrows one from a connection's cache, in which
// case destruction resets it for the next user.
class Statement {
  public:
    Statement(sqlite3_stmt* st, bool owned) : st_(st), owned_(owned) {}
    Statement(Statement&& o) noexcept : st_(o.st_), owned_(o.owned_) { o.st_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding: 1-based positions, chainable.
    Statement& bind(int i, std::nullptr_t);
    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Statement& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
    Statement& bind(int i, double v);
    Statement& bind(int i, std::string_view v);
    Statement& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Statement& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    template <class T>
    Statement& bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bind(i, nullptr);
    }
    // Binds a JSON scalar by its type (null, integer, float, text, boolean as 0/1). A number that
    // cannot be stored as it reads (an infinity, or an integer above INT64_MAX) throws
    // NumberRangeError rather than being stored changed.
    Statement& bind_json(int i, const Json& v);

    // Steps once: true while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    int column_count() const;
    std::string column_name(int i) const;
    bool is_null(int i) const;
    std::int64_t col_int(int i) const;
    double col_double(int i) const;
    std::string col_text(int i) const;
    // The column's text without a copy, valid until the statement steps again ("" for null).
    std::string_view col_view(int i) const;
    std::optional<std::int64_t> col_opt_int(int i) const;
    std::optional<double> col_opt_double(int i) const;
    std::optional<std::string> col_opt_text(int i) const;
    // The column as JSON by its stored type (integer, float, text or null).
    Json col_json(int i) const;
    // The whole current row as an object keyed by column name.
    Json row_json() const;

    sqlite3_stmt* handle() const { return st_; }

  private:
    sqlite3_stmt* st_;
    bool owned_;
};

class Connection {
  public:
    // Opens (and creates) the database file. Busy timeout in milliseconds.
    Connection(const std::string& path, int busy_timeout_ms);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Prepares a statement, reusing a cached handle for the same SQL text.
    Statement prepare(std::string_view sql);
    // Runs SQL text that binds nothing (DDL, transaction control).
    void exec(const std::string& sql);
    bool in_transaction() const { return !sqlite3_get_autocommit(db_); }
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    struct Cache;
    Cache* cache_;
};

[[noreturn]] void throw_db_error(sqlite3* db, int rc, std::string_view context);

}  // namespace tillhaven::db
