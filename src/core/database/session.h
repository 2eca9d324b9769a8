#pragma once
// Units of database work. Each thread has one session object (the registry `db_session`); a
// request opens it for a block of work and closes it at the end. The connection opens lazily on
// first use; reads run in autocommit until the first write, which begins an immediate
// transaction; only an explicit commit makes writes durable; closing rolls back what was not
// committed. The thread keeps its connection open between blocks (opening one means parsing the
// whole schema again); invalidate_connections() makes every thread open a fresh one at its next
// block, which a restore does before it replaces the database file.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/database/sqlite.h"

namespace tillhaven::db {

inline constexpr int BUSY_TIMEOUT_MS = 15000;

class Session {
  public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { release(); }

    // A prepared statement on this session's connection. A statement that writes begins the
    // session's transaction first, so everything up to the commit is one unit.
    Statement prepare(std::string_view sql);
    // Runs SQL without parameters (DDL, pragmas) inside the session's transaction.
    void exec(const std::string& sql);

    // Begins the write transaction now, before any write: reads that follow see no other writer's
    // changes until the commit (a read-check-write sequence is then serialized with others).
    void begin_write() { begin_if_needed(); }
    void commit();
    void rollback();
    // Rolls back anything uncommitted; the connection stays with the thread for its next block
    // unless connections were invalidated meanwhile.
    void close();
    // Closes the connection itself.
    void release();

    bool is_open() const;
    bool in_transaction() const { return conn_ && conn_->in_transaction(); }
    Connection& connection();
    std::int64_t last_insert_rowid();
    int changes();

    // The database file sessions open; tests and restores point it elsewhere.
    static void set_database_path(const std::filesystem::path& path);
    static std::filesystem::path database_path();

  private:
    void begin_if_needed();
    void end_write();
    void note_write(std::string_view sql);
    std::unique_ptr<Connection> conn_;
    std::uint64_t generation_ = 0;
    bool writing_ = false;
    bool wrote_ledger_ = false;  // this transaction wrote to accounts or transactions
};

// The current thread's session.
Session& db_session();
// Drops the current thread's session entirely (closing it first).
void db_session_remove();
// Every thread's connection is reopened at its next use (the database file is being replaced).
void invalidate_connections();
// A number that changes after every commit in this process that wrote to the ledger's tables
// (accounts, transactions), and whenever the database file is replaced. A figure derived from
// those tables while this read N stays valid while it still reads N (read it before reading the
// tables, outside a write transaction).
std::uint64_t ledger_version();
// Sessions of this process now inside a write transaction: background readers that hold the file
// for long (the full integrity check) step aside while it is not zero, so commits never wait.
int active_writers();

// Opens the thread's session for a block and closes it when the block ends.
class SessionScope {
  public:
    SessionScope() : s_(db_session()) {}
    ~SessionScope() { s_.close(); }
    Session& operator*() { return s_; }
    Session* operator->() { return &s_; }
    Session& get() { return s_; }

  private:
    Session& s_;
};

}  // namespace tillhaven::db
