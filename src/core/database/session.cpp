#include "core/database/session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace tillhaven::db {

namespace {
// The database path, never destroyed: background threads (the integrity check) may still read it
// while the process's static objects are being destroyed at exit.
struct DatabasePath {
    std::mutex mu;
    std::filesystem::path path;
};
DatabasePath& database_path_store() {
    static auto* store = new DatabasePath;
    return *store;
}

thread_local std::unique_ptr<Session> t_session;
std::atomic<std::uint64_t> g_generation{1};
std::atomic<int> g_writers{0};
std::atomic<std::uint64_t> g_ledger_version{1};

// The database file and the journals SQLite creates beside it (which take the file's mode) are
// the owner's alone, whatever the umask or the mode of a file restored over it.
void make_private(const std::filesystem::path& path) {
    std::error_code ec;
    auto perms = std::filesystem::status(path, ec).permissions();
    if (ec) return;
    using P = std::filesystem::perms;
    if ((perms & (P::group_all | P::others_all)) != P::none)
        std::filesystem::permissions(path, P::owner_read | P::owner_write,
                                     std::filesystem::perm_options::replace, ec);
}
}  // namespace

int active_writers() {
    return g_writers.load();
}

void invalidate_connections() {
    ++g_generation;
    ++g_ledger_version;  // the file itself is being replaced
}

std::uint64_t ledger_version() {
    return g_ledger_version.load();
}

bool Session::is_open() const {
    return conn_ && generation_ == g_generation.load();
}

void Session::set_database_path(const std::filesystem::path& path) {
    auto& store = database_path_store();
    std::lock_guard lk(store.mu);
    store.path = path;
    invalidate_connections();
}

std::filesystem::path Session::database_path() {
    auto& store = database_path_store();
    std::lock_guard lk(store.mu);
    return store.path;
}

Connection& Session::connection() {
    if (conn_ && generation_ != g_generation.load()) release();
    if (!conn_) {
        generation_ = g_generation.load();
        auto path = database_path();
        if (path.empty()) throw DbError(SQLITE_MISUSE, "database path is not set");
        conn_ = std::make_unique<Connection>(path.string(), BUSY_TIMEOUT_MS);
        make_private(path);
    }
    return *conn_;
}

void Session::begin_if_needed() {
    if (connection().in_transaction()) return;
    if (!writing_) {
        writing_ = true;
        ++g_writers;  // before BEGIN: a long reader lets go of the file while this one waits
    }
    try {
        conn_->exec("BEGIN IMMEDIATE");
    } catch (...) {
        end_write();
        throw;
    }
}

namespace {

// Whether `sql` names the table `name` (ASCII case ignored), not as the tail of a longer name.
bool names_table(std::string_view sql, std::string_view name) {
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    auto part_of_name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    for (size_t i = 0; i + name.size() <= sql.size(); ++i) {
        if (i > 0 && part_of_name(sql[i - 1])) continue;
        if (i + name.size() < sql.size() && part_of_name(sql[i + name.size()])) continue;
        if (std::equal(name.begin(), name.end(), sql.begin() + static_cast<long>(i), same))
            return true;
    }
    return false;
}

}  // namespace

void Session::note_write(std::string_view sql) {
    // By the statement's text: a write that names neither table cannot change them (the schema
    // has no triggers). Naming them without changing them only costs a re-read.
    if (!wrote_ledger_)
        wrote_ledger_ = names_table(sql, "transactions") || names_table(sql, "accounts");
}

void Session::end_write() {
    wrote_ledger_ = false;
    if (writing_) {
        writing_ = false;
        --g_writers;
    }
}

Statement Session::prepare(std::string_view sql) {
    Statement st = connection().prepare(sql);
    if (!sqlite3_stmt_readonly(st.handle())) {
        begin_if_needed();
        note_write(sql);
    }
    return st;
}

void Session::exec(const std::string& sql) {
    begin_if_needed();
    note_write(sql);
    conn_->exec(sql);
}

void Session::commit() {
    if (conn_ && conn_->in_transaction()) {
        conn_->exec("COMMIT");
        // After the commit: a reader that saw the old number saw the old rows.
        if (wrote_ledger_) ++g_ledger_version;
    }
    end_write();
}

void Session::rollback() {
    if (conn_ && conn_->in_transaction()) {
        try {
            conn_->exec("ROLLBACK");
        } catch (const DbError&) {
            // A failed statement may already have ended the transaction.
        }
    }
    end_write();
}

void Session::close() {
    if (!conn_) return;
    rollback();
    if (generation_ != g_generation.load()) conn_.reset();
}

void Session::release() {
    rollback();
    conn_.reset();
}

std::int64_t Session::last_insert_rowid() {
    return sqlite3_last_insert_rowid(connection().handle());
}
int Session::changes() {
    return sqlite3_changes(connection().handle());
}

Session& db_session() {
    if (!t_session) t_session = std::make_unique<Session>();
    return *t_session;
}

void db_session_remove() {
    t_session.reset();
}

}  // namespace tillhaven::db
