#include "core/database/integrity.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/database/session.h"

namespace tillhaven::db {

namespace fs = std::filesystem;

namespace {

constexpr int kQuickBusyMs = 20;
// How many virtual-machine steps the full check runs between looks at whether to step aside.
constexpr int kProgressSteps = 2000;
// The full check starts again only after writers have been quiet this long.
constexpr auto kQuietBeforeRetry = std::chrono::milliseconds(200);
// And after a run that could not read the file at all (no handle, no memory, a long lock).
constexpr auto kRetryAfterTrouble = std::chrono::seconds(2);

struct ReadOnlyDb {
    sqlite3* db = nullptr;
    explicit ReadOnlyDb(const fs::path& path, int busy_ms) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            db = nullptr;
            return;
        }
        sqlite3_busy_timeout(db, busy_ms);
    }
    ~ReadOnlyDb() {
        if (db) sqlite3_close_v2(db);
    }
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
};

struct Checker {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t requested = 0;  // generation of the latest schedule
    std::uint64_t finished = 0;   // generation whose run has ended (result or abandoned)
    std::optional<bool> result;
    bool started = false;
};

Checker& checker() {
    static auto* c = new Checker;  // never destroyed: its thread outlives static destruction
    return *c;
}

enum class Outcome { Ok, Failed, Interrupted, Unavailable };

struct Interrupt {
    std::uint64_t generation;
};

int step_aside(void* arg) {
    auto* why = static_cast<Interrupt*>(arg);
    if (active_writers() > 0) return 1;
    std::lock_guard lk(checker().mu);
    return checker().requested != why->generation ? 1 : 0;
}

// Only an answer about the file itself is a verdict: damage reported by the check, or SQLite
// finding that the file is corrupt or no database. Anything else (a lock held for long, no memory,
// no file handle to spare) says nothing about the file, and the check is tried again later.
Outcome verdict_of_error(int rc) {
    rc &= 0xff;
    if (rc == SQLITE_INTERRUPT) return Outcome::Interrupted;
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) return Outcome::Failed;
    return Outcome::Unavailable;
}

Outcome run_full_check(const fs::path& path, std::uint64_t generation) {
    ReadOnlyDb ro(path, BUSY_TIMEOUT_MS);
    if (!ro.db) return Outcome::Unavailable;
    Interrupt why{generation};
    sqlite3_progress_handler(ro.db, kProgressSteps, step_aside, &why);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(ro.db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        const int rc = sqlite3_extended_errcode(ro.db);
        sqlite3_finalize(st);
        return verdict_of_error(rc);
    }
    int rc = sqlite3_step(st);
    Outcome out = Outcome::Failed;
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        out = text && std::string(reinterpret_cast<const char*>(text)) == "ok" ? Outcome::Ok
                                                                               : Outcome::Failed;
    } else if (rc == SQLITE_BUSY) {
        out = Outcome::Interrupted;
    } else if (rc != SQLITE_DONE) {
        out = verdict_of_error(rc);
    }
    sqlite3_finalize(st);
    return out;
}

void lower_priority() {
#if defined(__linux__)
    // Per-thread on Linux: the check yields the processor to requests.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

void worker() {
    lower_priority();
    auto& c = checker();
    std::unique_lock lk(c.mu);
    while (true) {
        c.cv.wait(lk, [&] { return c.requested != c.finished; });
        const std::uint64_t generation = c.requested;
        lk.unlock();
        // Wait for writers to finish: the check holds a read lock that would stall their commit.
        auto quiet_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quiet_since < kQuietBeforeRetry) {
            if (active_writers() > 0) quiet_since = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const fs::path path = Session::database_path();
        Outcome out = path.empty() ? Outcome::Ok : run_full_check(path, generation);
        lk.lock();
        if (c.requested != generation) continue;    // asked again meanwhile: start over
        if (out == Outcome::Interrupted) continue;  // a writer came: try again once it is done
        if (out == Outcome::Unavailable) {
            // The file could not be read just now: no verdict; look again a little later.
            c.cv.wait_for(lk, kRetryAfterTrouble, [&] { return c.requested != generation; });
            continue;
        }
        c.result = out == Outcome::Ok;
        c.finished = generation;
        c.cv.notify_all();
    }
}

}  // namespace

bool quick_check(const fs::path& path) {
    ReadOnlyDb ro(path, kQuickBusyMs);
    if (!ro.db) return false;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(ro.db, "SELECT count(*) FROM sqlite_schema", -1, &st, nullptr);
    bool healthy = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        healthy = rc == SQLITE_ROW && sqlite3_column_int64(st, 0) > 0;
    }
    // Locked by a writer in the middle of its commit: the file opened and is in use.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) healthy = true;
    sqlite3_finalize(st);
    return healthy;
}

void schedule_integrity_check() {
    auto& c = checker();
    std::lock_guard lk(c.mu);
    ++c.requested;
    c.result.reset();
    if (!c.started) {
        c.started = true;
        std::thread(worker).detach();
    }
    c.cv.notify_all();
}

std::optional<bool> last_integrity_result() {
    auto& c = checker();
    std::lock_guard lk(c.mu);
    return c.result;
}

void wait_for_integrity_check() {
    auto& c = checker();
    std::unique_lock lk(c.mu);
    c.cv.wait(lk, [&] { return c.requested == c.finished; });
}

bool database_ok() {
    if (last_integrity_result() == false) return false;
    const fs::path path = Session::database_path();
    return !path.empty() && quick_check(path);
}

}  // namespace tillhaven::db
