#pragma once
// Database health, in two parts. A quick check that any caller may run at any rate: the file
// opens and its schema reads (microseconds, whatever the size of the ledger). And the full SQLite
// integrity check, which reads every page (seconds on a large ledger): it runs on a background
// thread of its own after start and after a restore, and its last result is kept until the next
// run finishes.
#include <filesystem>
#include <optional>

namespace tillhaven::db {

// The file at `path` opens read-only and its schema lists at least one object. Never creates the
// file. A file briefly locked by a committing writer counts as healthy (it opened, and it is in
// use): the check never waits longer than a few milliseconds.
bool quick_check(const std::filesystem::path& path);

// Starts a full integrity check of the sessions' database file in the background. A check already
// running is abandoned and the last result is forgotten: it described the file before the change
// that asked for the new check.
void schedule_integrity_check();
// The result of the last full check that finished (true when it reported "ok"), or nullopt when
// none has finished since the last schedule.
std::optional<bool> last_integrity_result();
// Blocks until no full check is pending or running (benchmarks and tests).
void wait_for_integrity_check();

// What the health route reports: the quick check of the sessions' database, and no failed full
// check.
bool database_ok();

}  // namespace tillhaven::db
