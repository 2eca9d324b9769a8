#pragma once
// Copies of the whole database: backups, safety copies before destructive changes, restores.
//
// Every copy is private to the user (mode 0600) and is written under a temporary name that the
// backup list does not show, then renamed into place once complete, so a crash never leaves a
// listed file that is not a whole database. Copies are made one at a time in the process, and a
// name that is already taken gets a numbered suffix: every acknowledged backup is its own file.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/database/session.h"

namespace tillhaven::server {

inline constexpr const char* SQLITE_HEADER = "SQLite format 3";

// The setting backup_dir when it names a folder that can be created and written, else the data
// directory's "backups" (created when missing, readable by the user only).
std::filesystem::path backup_folder(db::Session& session);
// The folder a setting names (trimmed), created with its parents, when it is writable; nullopt
// when the setting is absent, empty or unreadable, or the folder unusable. A folder that cannot
// be created is logged as a warning with `not_writable_warning` (a format taking the path).
std::optional<std::filesystem::path> custom_folder(db::Session& session, const char* setting,
                                                   const char* not_writable_warning);
std::filesystem::path default_backup_folder();
// The default folder, created when missing (readable by the user only); its path.
std::filesystem::path make_default_backup_folder();

// Why backups could not be written to `folder` (created when missing), or nullopt when a file
// with the longest name a backup can have was created, written and removed there.
std::optional<std::string> backup_folder_problem(const std::string& folder);

// A consistent copy of the live database at `dest` (replaced when it exists), taken with SQLite's
// online backup while other connections may be writing. The copy gets the database file's
// modification time and mode 0600.
void copy_database_to(const std::filesystem::path& dest);

// "<prefix><YYYYMMDD_HHMMSS>.db" in the backup folder (local time), copied from the live database;
// "<prefix><YYYYMMDD_HHMMSS>_NNN.db" when that name is already taken.
std::filesystem::path make_backup(db::Session& session, const std::string& prefix);

// Whether the file begins with the SQLite header; throws when it cannot be read.
bool looks_like_sqlite(const std::filesystem::path& file);

// Why `file` cannot be restored (not a sound SQLite database, or not one of this application),
// or nullopt when it can. Reads the file as immutable: nothing is created beside it.
std::optional<std::string> restore_candidate_problem(const std::filesystem::path& file);

// `content` written and synced to a temporary file in `folder` (mode 0600, a name the list does
// not show), and its publication under "<stem>.db" (or "<stem>_NNN.db" when taken) there.
std::filesystem::path write_temporary_file(const std::filesystem::path& folder,
                                           const std::string& stem, std::string_view content);
std::filesystem::path publish_temporary_file(const std::filesystem::path& temporary,
                                             const std::string& stem);

// Creates `file` for this process alone, mode 0600 whatever the umask (a file system without
// modes, such as a FAT drive, keeps its own); false when it exists already.
bool create_private_file(const std::filesystem::path& file);
// Flushes the file's content to the disk.
void sync_file(const std::filesystem::path& file);
// Makes a rename durable. Some file systems cannot sync a directory; the rename stands anyway.
void sync_folder(const std::filesystem::path& folder);

// A restore failed and the previous database could not be put back: the new file stays in
// service (partly migrated) and the previous one stays set aside, to be kept as a backup.
struct RestoreNotUndone : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts a copy of `source` (which the caller has checked) in place of the database file, as a
// rollback-journal database, and brings its schema up to date. Every thread's connection is
// invalidated first; the current file is kept aside until the new one has been migrated, and is
// put back when anything fails, so a failed restore leaves the database as it was (or throws
// RestoreNotUndone when it could not). A file an earlier restore left set aside is kept as a
// "tillhaven_backup_pre-restore_" backup first. The caller must hold every other request off.
void replace_database_with(const std::filesystem::path& source);

// Removes what an interrupted copy or restore left behind (temporary copies in the backup folders
// and the data directory, the restore's staging file). A database that an interrupted restore had
// set aside is kept as a "tillhaven_backup_pre-restore_" backup rather than removed.
void clear_stale_backup_files();

}  // namespace tillhaven::server
