#pragma once
// Copies of the whole database: backups, safety copies before destructive changes, restores.
#include <filesystem>
#include <string>

#include "core/database/session.h"

namespace tillhaven::server {

inline constexpr const char* SQLITE_HEADER = "SQLite format 3";

// The setting backup_dir when it names a folder that can be created and written, else the data
// directory's "backups" (created when missing).
std::filesystem::path backup_folder(db::Session& session);
std::filesystem::path default_backup_folder();

// A consistent copy of the live database at `dest`, taken with SQLite's online backup while
// other connections may be writing; the copy gets the database file's modification time and
// permissions.
void copy_database_to(const std::filesystem::path& dest);

// "<prefix><YYYYMMDD_HHMMSS>.db" in the backup folder (local time), copied from the live database.
std::filesystem::path make_backup(db::Session& session, const std::string& prefix);

// Whether the file begins with the SQLite header; throws when it cannot be read.
bool looks_like_sqlite(const std::filesystem::path& file);

// Puts `source` in place of the database file: every thread's connection is invalidated first,
// the copy is renamed over the file atomically, and the schema is brought up to date. The caller
// must hold every other request off while this runs.
void replace_database_with(const std::filesystem::path& source);

}  // namespace tillhaven::server
