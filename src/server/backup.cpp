#include "server/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"
#include "core/database/database.h"
#include "migrate/migrate.h"

namespace tillhaven::server {

namespace fs = std::filesystem;
using namespace db;

fs::path default_backup_folder() {
    return DATA_DIR() / "backups";
}

fs::path backup_folder(db::Session& session) {
    std::string custom;
    try {
        custom = trim(setting_value(session, "backup_dir").value_or(""));
    } catch (const std::exception&) {
        custom.clear();
    }
    if (!custom.empty()) {
        std::error_code ec;
        fs::create_directories(custom, ec);
        if (ec) {
            get_logger("tillhaven")
                .warning(strfmt("custom backup dir %s not writable — falling back to default",
                                custom.c_str()));
        } else if (access(custom.c_str(), W_OK) == 0) {
            return custom;
        }
    }
    fs::path def = default_backup_folder();
    fs::create_directories(def);
    return def;
}

void copy_database_to(const fs::path& dest) {
    const fs::path src = Session::database_path();
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    auto close_both = [&] {
        sqlite3_close_v2(from);
        sqlite3_close_v2(to);
    };
    if (sqlite3_open_v2(src.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(dest.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
        std::string msg = sqlite3_errmsg(to ? to : from);
        close_both();
        throw DbError(SQLITE_CANTOPEN, msg);
    }
    sqlite3_busy_timeout(from, BUSY_TIMEOUT_MS);
    // All pages in one step: the source is read under one shared lock, so a writer that commits
    // meanwhile waits (or is not seen) and the copy is one consistent state.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(to);
    if (b) sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errstr(rc);
        close_both();
        std::error_code ec;
        fs::remove(dest, ec);
        throw DbError(rc, msg);
    }
    close_both();
    std::error_code ec;
    fs::last_write_time(dest, fs::last_write_time(src, ec), ec);
    fs::permissions(dest, fs::status(src, ec).permissions(), ec);
}

fs::path make_backup(db::Session& session, const std::string& prefix) {
    fs::path dest =
        backup_folder(session) / (prefix + format_file_stamp(clock::local_now()) + ".db");
    copy_database_to(dest);
    return dest;
}

bool looks_like_sqlite(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.filename().string());
    char head[16] = {0};
    in.read(head, sizeof head);
    if (in.bad()) throw std::runtime_error("cannot read " + file.filename().string());
    return std::string_view(head, static_cast<size_t>(in.gcount())).starts_with(SQLITE_HEADER);
}

void replace_database_with(const fs::path& source) {
    const fs::path target = Session::database_path();
    invalidate_connections();
    db_session().release();  // this thread's session object stays: the request still holds it
    fs::path staging = target;
    staging += ".restoring";
    fs::copy_file(source, staging, fs::copy_options::overwrite_existing);
    // A journal left by the replaced file must not be applied to the restored one.
    std::error_code ec;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        fs::remove(target.string() + suffix, ec);
    fs::rename(staging, target);
    invalidate_connections();
    migrate::run_migration_if_needed();
}

}  // namespace tillhaven::server
