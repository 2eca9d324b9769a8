#include "server/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/database/integrity.h"
#include "migrate/migrate.h"

namespace tillhaven::server {

namespace fs = std::filesystem;
using namespace db;

namespace {

// Files being written start with this and end in TEMP_SUFFIX: the list shows only names ending in
// ".db", and the start-up sweep removes only names with this prefix.
constexpr std::string_view TEMP_PREFIX = ".tillhaven-partial-";
constexpr std::string_view TEMP_SUFFIX = ".part";
// The longest name a backup can get: the debt safety copy with a 20-digit id and a suffix.
constexpr std::string_view LONGEST_BACKUP_NAME =
    "tillhaven_backup_pre-delete-debt-18446744073709551615_20261215_101010_999.db";

// One copy at a time in the process: concurrent online backups into files of one folder fight
// over locks, and the choice of a free name must not race with another copy's.
std::mutex g_copy_mutex;
std::atomic<unsigned> g_temp_counter{0};

const Logger& log() {
    return get_logger("tillhaven");
}

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

void sync_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_errno("open " + file.filename().string(), errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw_errno("fsync " + file.filename().string(), err);
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

void remove_journals(const fs::path& database) {
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        remove_quietly(database.string() + suffix);
}

}  // namespace

bool create_private_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw_errno("create " + file.filename().string(), errno);
    }
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

namespace {

// Copies the bytes of `source` into `dest` (an existing private file) and syncs them.
void copy_bytes_into(const fs::path& source, const fs::path& dest) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + source.filename().string());
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + dest.filename().string());
    out << in.rdbuf();
    out.flush();
    if (!out || in.bad()) throw std::runtime_error("cannot copy to " + dest.filename().string());
    out.close();
    sync_file(dest);
}

// The online backup of the live database into the private file `dest`, synced to disk.
void write_copy_into(const fs::path& dest) {
    const fs::path src = Session::database_path();
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    auto close_both = [&] {
        sqlite3_close_v2(from);
        sqlite3_close_v2(to);
    };
    if (sqlite3_open_v2(src.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(dest.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(to ? to : from);
        close_both();
        throw DbError(SQLITE_CANTOPEN, msg);
    }
    sqlite3_busy_timeout(from, BUSY_TIMEOUT_MS);
    // The copy is published by a rename once synced, so it needs no journal of its own (and a
    // crash leaves nothing beside it).
    sqlite3_exec(to, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
    // All pages in one step: the source is read under one shared lock, so a writer that commits
    // meanwhile waits (or is not seen) and the copy is one consistent state.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(to);
    if (b) sqlite3_backup_finish(b);
    std::string msg = rc == SQLITE_DONE ? std::string() : sqlite3_errstr(rc);
    close_both();
    if (rc != SQLITE_DONE) throw DbError(rc, msg);
    sync_file(dest);
    std::error_code ec;
    fs::last_write_time(dest, fs::last_write_time(src, ec), ec);
}

fs::path temporary_name(const fs::path& folder, const std::string& stem) {
    return folder / (std::string(TEMP_PREFIX) + stem + "." + std::to_string(::getpid()) + "-" +
                     std::to_string(++g_temp_counter) + std::string(TEMP_SUFFIX));
}

fs::path new_temporary_file(const fs::path& folder, const std::string& stem) {
    for (;;) {
        fs::path file = temporary_name(folder, stem);
        if (create_private_file(file)) return file;
    }
}

// "<stem>.db", or "<stem>_002.db", "<stem>_003.db", ... when taken (the suffix sorts after the
// plain name, so the list still shows the latest first).
fs::path free_name(const fs::path& folder, const std::string& stem) {
    for (int n = 1;; ++n) {
        const std::string suffix = n > 1 ? strfmt("_%03d", n) : std::string();
        fs::path candidate = folder / (stem + suffix + ".db");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// Called with g_copy_mutex held.
fs::path publish_locked(const fs::path& temporary, const std::string& stem) {
    fs::path folder = temporary.parent_path();
    fs::path dest = free_name(folder, stem);
    fs::rename(temporary, dest);
    sync_folder(folder);
    return dest;
}

bool is_temporary(const fs::path& file) {
    return file.filename().string().starts_with(TEMP_PREFIX);
}

void remove_temporaries_in(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code type_ec;
        if (is_temporary(entry.path()) && entry.is_regular_file(type_ec)) {
            log().info("Removing an unfinished copy: " + entry.path().string());
            remove_quietly(entry.path());
        }
    }
}

// "file:" URI of `file` opened as immutable: SQLite then reads it without locks and creates no
// journal, -wal or -shm file beside it (a WAL-mode file would otherwise get both, for good).
std::string immutable_uri(const fs::path& file) {
    std::string uri = "file:";
    for (unsigned char c : fs::absolute(file).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += strfmt("%%%02X", c);
    }
    uri += "?immutable=1";
    return uri;
}

// Makes `file` a rollback-journal database (a WAL-mode backup would otherwise turn the live file
// into one, and putting a database back assumes no -wal file beside it).
void make_rollback_journal(const fs::path& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
        // Exclusive locking keeps a WAL index in memory, so no -shm file is made on the way.
        sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = DELETE", -1, &st, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            mode = text ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
    }
    std::string msg = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    remove_journals(file);
    if (rc != SQLITE_OK) throw DbError(rc, msg);
    if (mode != "delete") throw std::runtime_error("the copy kept journal mode " + mode);
}

fs::path staging_path(const fs::path& database) {
    return database.string() + ".restoring";
}

// Where a restore keeps the replaced database until the new one is in service.
fs::path set_aside_path(const fs::path& database) {
    return database.string() + ".pre-restore";
}

// The backup folder as the settings name it, or the default one when the live file cannot say
// (an older or damaged file, before the migration has run).
fs::path current_backup_folder() {
    try {
        std::error_code ec;
        if (fs::exists(Session::database_path(), ec)) {  // a first start has no file to ask yet
            SessionScope s;
            return backup_folder(*s);
        }
    } catch (const std::exception& e) {
        log().warning(std::string("Could not read the backup folder setting: ") + e.what());
    }
    return make_default_backup_folder();
}

// A database that a restore set aside and never put back or removed becomes a
// "tillhaven_backup_pre-restore_" backup in `folder`, and the set-aside name is freed. Throws
// (keeping the file) when it cannot be copied there.
void keep_set_aside_as_backup(const fs::path& aside, const fs::path& folder) {
    std::lock_guard lock(g_copy_mutex);
    std::string stem = "tillhaven_backup_pre-restore_" + format_file_stamp(clock::local_now());
    fs::path tmp = new_temporary_file(folder, stem);
    fs::path kept;
    try {
        copy_bytes_into(aside, tmp);
        kept = publish_locked(tmp, stem);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    remove_quietly(aside);
    log().warning("A restore was interrupted; the database it replaced is kept as " +
                  kept.string());
}

// A second name for the current database file (a hard link, or a copy where links are not
// supported), so that it can be put back. The name is free: a file left there earlier has been
// kept as a backup first.
void keep_aside(const fs::path& database, const fs::path& aside) {
    if (::link(database.c_str(), aside.c_str()) == 0) return;
    if (!create_private_file(aside)) throw_errno("create " + aside.filename().string(), EEXIST);
    try {
        copy_bytes_into(database, aside);
    } catch (...) {
        remove_quietly(aside);
        throw;
    }
}

// See clear_stale_backup_files.
void sweep_stale_files() {
    const fs::path database = Session::database_path();
    const fs::path data_dir = database.parent_path();
    remove_quietly(staging_path(database));
    remove_journals(staging_path(database));
    remove_temporaries_in(data_dir);

    std::error_code ec;
    fs::path def = default_backup_folder();
    if (fs::is_directory(def, ec)) fs::permissions(def, fs::perms::owner_all, ec);
    // This runs before the migration: the live file may be of any age.
    const fs::path folder = current_backup_folder();
    remove_temporaries_in(folder);
    if (fs::weakly_canonical(folder, ec) != fs::weakly_canonical(def, ec))
        remove_temporaries_in(def);

    // A restore that was interrupted after it set the database aside: whichever file is in
    // service now, the other one is kept where the user can find and restore it.
    const fs::path aside = set_aside_path(database);
    if (fs::exists(aside, ec)) {
        try {
            keep_set_aside_as_backup(aside, folder);
        } catch (const std::exception& e) {
            log().error("Could not keep " + aside.string() + " as a backup: " + e.what());
        }
    }
}

}  // namespace

fs::path default_backup_folder() {
    return DATA_DIR() / "backups";
}

fs::path make_default_backup_folder() {
    fs::path def = default_backup_folder();
    // The folder holds copies of the household's finances: only the user may look inside.
    if (fs::create_directories(def)) fs::permissions(def, fs::perms::owner_all);
    return def;
}

std::optional<fs::path> custom_folder(db::Session& session, const char* setting,
                                      const char* not_writable_warning) {
    std::string custom;
    try {
        custom = trim(setting_value(session, setting).value_or(""));
    } catch (const std::exception&) {
        custom.clear();
    }
    if (custom.empty()) return std::nullopt;
    std::error_code ec;
    fs::create_directories(custom, ec);
    if (ec) {
        log().warning(strfmt(not_writable_warning, custom.c_str()));
        return std::nullopt;
    }
    if (access(custom.c_str(), W_OK) != 0) return std::nullopt;
    return fs::path(custom);
}

fs::path backup_folder(db::Session& session) {
    if (auto custom = custom_folder(session, "backup_dir",
                                    "custom backup dir %s not writable — falling back to default"))
        return *custom;
    return make_default_backup_folder();
}

std::optional<std::string> backup_folder_problem(const std::string& folder) {
    if (folder.find('\0') != std::string::npos) return "the path contains a NUL character";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    if (!fs::is_directory(folder, ec)) return "not a folder";
    // A probe as long as the longest temporary name a copy will use there, of its own (probes of
    // other requests may be there at the same time; a crash may have left one behind).
    const size_t longest =
        TEMP_PREFIX.size() + LONGEST_BACKUP_NAME.size() + 24 + TEMP_SUFFIX.size();
    fs::path probe;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        std::string probe_name =
            std::string(TEMP_PREFIX) +
            strfmt("probe-%ld-%u-", static_cast<long>(::getpid()), ++g_temp_counter);
        probe_name.append(longest - probe_name.size() - TEMP_SUFFIX.size(), 'x');
        probe_name += TEMP_SUFFIX;
        probe = fs::path(folder) / probe_name;
        fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return std::strerror(errno);
    }
    const char bytes[] = "SQLite format 3";
    bool written = ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    int err = errno;
    ::close(fd);
    bool removed = ::unlink(probe.c_str()) == 0;
    if (!written) return std::strerror(err ? err : EIO);
    if (!removed) return std::strerror(errno);
    return std::nullopt;
}

fs::path write_temporary_file(const fs::path& folder, const std::string& stem,
                              std::string_view content) {
    fs::path file = new_temporary_file(folder, stem);
    try {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) throw std::runtime_error("could not write " + file.string());
        sync_file(file);
    } catch (...) {
        remove_quietly(file);
        throw;
    }
    return file;
}

fs::path publish_temporary_file(const fs::path& temporary, const std::string& stem) {
    std::lock_guard lock(g_copy_mutex);
    return publish_locked(temporary, stem);
}

void copy_database_to(const fs::path& dest) {
    std::lock_guard lock(g_copy_mutex);
    fs::path tmp = new_temporary_file(dest.parent_path(), dest.stem().string());
    try {
        write_copy_into(tmp);
        fs::rename(tmp, dest);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    sync_folder(dest.parent_path());
}

fs::path make_backup(db::Session& session, const std::string& prefix) {
    fs::path folder = backup_folder(session);
    std::lock_guard lock(g_copy_mutex);
    std::string stem = prefix + format_file_stamp(clock::local_now());
    fs::path tmp = new_temporary_file(folder, stem);
    try {
        write_copy_into(tmp);
        return publish_locked(tmp, stem);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
}

bool looks_like_sqlite(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.filename().string());
    char head[16] = {0};
    in.read(head, sizeof head);
    if (in.bad()) throw std::runtime_error("cannot read " + file.filename().string());
    return std::string_view(head, static_cast<size_t>(in.gcount())).starts_with(SQLITE_HEADER);
}

std::optional<std::string> restore_candidate_problem(const fs::path& file) {
    try {
        if (!looks_like_sqlite(file)) return "no SQLite header";
    } catch (const std::exception& e) {
        return e.what();
    }
    sqlite3* db = nullptr;
    struct Closer {
        sqlite3*& db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (sqlite3_open_v2(immutable_uri(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK)
        return db ? sqlite3_errmsg(db) : "cannot open";
    // Rows of a one-parameter query, or the error text.
    auto rows = [&](const char* sql, const char* param,
                    std::vector<std::string>& out) -> std::optional<std::string> {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
        if (param) sqlite3_bind_text(st, 1, param, -1, SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        std::optional<std::string> problem;
        if (rc != SQLITE_DONE) problem = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return problem;
    };
    // The whole file is read: a truncated or damaged copy fails here, before anything of the
    // live database is touched.
    std::vector<std::string> verdict;
    if (auto problem = rows("PRAGMA integrity_check(1)", nullptr, verdict)) return problem;
    if (verdict.empty() || verdict[0] != "ok")
        return "integrity check: " + (verdict.empty() ? std::string("no answer") : verdict[0]);
    // The ledger's core tables with the columns every version has had (later columns are added
    // by the migration; these cannot be).
    struct Required {
        const char* table;
        std::vector<std::string> columns;
    };
    const Required required[] = {
        {"accounts",
         {"id", "name", "type", "institution", "currency", "balance", "sort_order", "is_active",
          "created_at"}},
        {"transactions",
         {"id", "date", "description", "amount", "type", "category_id", "account_id", "ticker",
          "cleared", "memo", "created_at"}},
    };
    for (const auto& r : required) {
        std::vector<std::string> present;
        if (auto problem = rows("SELECT p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                "WHERE m.type = 'table' AND m.name = ?",
                                r.table, present))
            return problem;
        if (present.empty()) return std::string("no ") + r.table + " table";
        for (const auto& col : r.columns)
            if (std::find(present.begin(), present.end(), col) == present.end())
                return std::string(r.table) + " has no column " + col;
    }
    return std::nullopt;
}

void replace_database_with(const fs::path& source) {
    const fs::path target = Session::database_path();
    const fs::path staging = staging_path(target);
    const fs::path aside = set_aside_path(target);

    // A database an earlier restore could not put back is still there: it is kept as a backup
    // before its name is used again (and the restore stops when it cannot be).
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec)))
        keep_set_aside_as_backup(aside, current_backup_folder());

    // The new file is prepared beside the database first: a failure up to the swap changes
    // nothing.
    remove_quietly(staging);
    remove_journals(staging);
    if (!create_private_file(staging)) throw_errno("create " + staging.filename().string(), EEXIST);
    try {
        copy_bytes_into(source, staging);
        make_rollback_journal(staging);
    } catch (...) {
        remove_quietly(staging);
        throw;
    }

    invalidate_connections();
    db_session().release();  // this thread's session object stays: the request still holds it
    try {
        keep_aside(target, aside);
    } catch (...) {
        remove_quietly(staging);
        throw;
    }
    // No transaction is open (no other request runs): any journal beside the file is stale and
    // must not be applied to the restored one.
    remove_journals(target);
    try {
        fs::rename(staging, target);
    } catch (...) {
        remove_quietly(staging);
        remove_quietly(aside);
        throw;
    }
    sync_folder(target.parent_path());
    invalidate_connections();

    try {
        migrate::run_migration_if_needed();
    } catch (const std::exception& e) {
        // Put the previous database back; what the failed migration left must not touch it.
        invalidate_connections();
        db_session().release();
        remove_journals(target);
        fs::rename(aside, target, ec);
        sync_folder(target.parent_path());
        invalidate_connections();
        if (ec) {
            log().error("Could not put the previous database back; it is kept as " +
                        aside.string() + ": " + ec.message());
            throw RestoreNotUndone(e.what());
        }
        throw;
    }
    remove_quietly(aside);
    // The last full check described the file that was replaced.
    schedule_integrity_check();
}

void clear_stale_backup_files() {
    // A sweep that cannot finish must not keep the application from starting.
    try {
        sweep_stale_files();
    } catch (const std::exception& e) {
        log().warning(std::string("Could not clear unfinished backup files: ") + e.what());
    }
}

}  // namespace tillhaven::server
