/*
 * Formats log records and writes them to standard error and to an optional size-rotated file, both
 * held in one process-wide Sinks guarded by a mutex. Logger::write drops records below the global
 * level. It then builds the whole record (time, level, logger name, escaped message, exception
 * text, trace escaped line by line) without the lock, and writes it under the lock so that records
 * from different threads never interleave. The logging functions change the shared level, the
 * stderr switch and the attached file; get_logger hands out loggers that live for the whole
 * process.
 */
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "common/clock.h"

namespace tillhaven {

namespace fs = std::filesystem;

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::CRITICAL:
            return "CRITICAL";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to LogLevel.
    return "INFO";
}

namespace {

// Rotating file: before a record is written that would bring the file to max_bytes or more, the
// file becomes name.1, name.1 becomes name.2 and so on; at most `backups` old files remain.
class RotatingFile {
  public:
    RotatingFile(fs::path path, std::uintmax_t max_bytes, int backups)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
        // A failed open leaves f_ null; write tries to open again on each record.
        open();
    }
    ~RotatingFile() {
        if (f_) std::fclose(f_);
    }
    const fs::path& path() const { return path_; }

    void write(const std::string& record) {
        if (!f_) open();
        if (!f_) return;
        // The size_ > 0 test lets an empty file take even an oversized record instead of rotating
        // on every write. With a cap of 100 and 90 bytes written, a 10-byte record rotates first,
        // because 100 >= 100.
        if (size_ > 0 && size_ + record.size() >= max_bytes_) rotate();
        if (!f_) return;
        std::fwrite(record.data(), 1, record.size(), f_);
        std::fflush(f_);
        size_ += record.size();
    }

  private:
    void open() {
        std::error_code ec;
        if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
        // The log tells what the household imported and when: the owner's alone, whatever the
        // umask, and an older file made readable by others is tightened too.
        f_ = nullptr;
        // A raw descriptor lets mode 0600 apply at creation, and O_CLOEXEC keeps the descriptor
        // out of child processes.
        int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            f_ = ::fdopen(fd, "ab");
            if (!f_) ::close(fd);
        }
        size_ = 0;
        if (f_) {
            // The count starts at the existing size, so an appended-to file keeps counting toward
            // rotation.
            auto s = fs::file_size(path_, ec);
            size_ = ec ? 0 : s;
        }
    }
    void rotate() {
        std::fclose(f_);
        f_ = nullptr;
        std::error_code ec;
        auto numbered = [&](int i) { return fs::path(path_.string() + "." + std::to_string(i)); };
        // The highest-numbered file is removed first, then each file moves up one from the top
        // down, so that no rename overwrites a file that has yet to move.
        fs::remove(numbered(backups_), ec);
        for (int i = backups_ - 1; i >= 1; --i)
            if (fs::exists(numbered(i), ec)) fs::rename(numbered(i), numbered(i + 1), ec);
        fs::rename(path_, numbered(1), ec);
        open();
    }

    fs::path path_;
    std::uintmax_t max_bytes_;
    int backups_;
    std::FILE* f_ = nullptr;
    std::uintmax_t size_ = 0;
};

struct Sinks {
    std::mutex mu;
    bool to_stderr = true;
    std::unique_ptr<RotatingFile> file;
};

Sinks& sinks() {
    static auto* s = new Sinks;  // never destroyed: daemon threads may log during exit
    return *s;
}

// Atomic so that write can check the level without taking the sinks mutex; relaxed ordering is
// enough because only this one value is read.
std::atomic<int> g_level{static_cast<int>(LogLevel::INFO)};

// Messages carry text from outside (file names, imported records): a line break in them must not
// start what reads as a record of its own.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
}

// A stack trace keeps its lines (the logger's own multi-line record); each line is escaped.
void append_trace(std::string& out, std::string_view trace) {
    while (!trace.empty()) {
        auto nl = trace.find('\n');
        std::string_view line = trace.substr(0, nl);
        // A trace with CRLF line endings drops the carriage return instead of showing it as \r.
        if (line.ends_with('\r')) line.remove_suffix(1);
        append_escaped(out, line);
        out += '\n';
        if (nl == std::string_view::npos) break;
        trace.remove_prefix(nl + 1);
    }
}

}  // namespace

void Logger::log(LogLevel level, std::string_view message, std::string_view trace) const {
    write(level, message, {}, trace);
}

void Logger::exception(std::string_view message, std::string_view what,
                       std::string_view trace) const {
    write(LogLevel::ERROR, message, what, trace);
}

void Logger::write(LogLevel level, std::string_view message, std::string_view what,
                   std::string_view trace) const {
    // Compares the enum's numeric values: at level WARNING (30), DEBUG and INFO records return
    // before any formatting work.
    if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
    std::string line = format_log_time(clock::to_local(std::chrono::system_clock::now()));
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += name_;
    line += ": ";
    append_escaped(line, message);
    line += '\n';
    if (!what.empty()) {
        append_escaped(line, what);
        line += '\n';
    }
    append_trace(line, trace);
    auto& s = sinks();
    // Held across both writes, so that each record goes out whole and rotation cannot run in the
    // middle of another thread's write.
    std::lock_guard lk(s.mu);
    if (s.to_stderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (s.file) s.file->write(line);
}

const Logger& get_logger(std::string_view name) {
    static std::mutex mu;
    // The map is never deleted and no entry is ever erased, so references handed out stay valid
    // through exit.
    static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>;
    std::lock_guard lk(mu);
    auto it = loggers->find(name);
    if (it == loggers->end())
        it = loggers->emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

namespace logging {

void set_level(LogLevel level) {
    g_level.store(static_cast<int>(level));
}
LogLevel level() {
    return static_cast<LogLevel>(g_level.load());
}

void enable_stderr(bool on) {
    auto& s = sinks();
    std::lock_guard lk(s.mu);
    s.to_stderr = on;
}

bool attach_rotating_file(const fs::path& path, std::uintmax_t max_bytes, int backups) {
    auto& s = sinks();
    std::lock_guard lk(s.mu);
    // A second attach is refused instead of replacing the open file; detach_file must be called
    // first.
    if (s.file) return false;
    s.file = std::make_unique<RotatingFile>(path, max_bytes, backups);
    return true;
}

fs::path log_file_path() {
    auto& s = sinks();
    std::lock_guard lk(s.mu);
    return s.file ? s.file->path() : fs::path();
}

void detach_file() {
    auto& s = sinks();
    std::lock_guard lk(s.mu);
    s.file.reset();
}

}  // namespace logging
}  // namespace tillhaven
