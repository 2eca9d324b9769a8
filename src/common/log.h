#pragma once
// Logging: one line per record, "YYYY-MM-DD HH:MM:SS,mmm LEVEL logger: message", a stack trace
// (when given) on the following lines. Control characters in what is logged are escaped (a line
// break as \n, others as \xNN), so that logged text can never forge a record; only the stack
// trace keeps its line breaks. Records go to every attached sink: standard error and the
// rotating application log file.
#include <filesystem>
#include <string>
#include <string_view>

namespace tillhaven {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* level_name(LogLevel level);

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(LogLevel level, std::string_view message, std::string_view trace = {}) const;
    void debug(std::string_view m) const { log(LogLevel::DEBUG, m); }
    void info(std::string_view m) const { log(LogLevel::INFO, m); }
    void warning(std::string_view m) const { log(LogLevel::WARNING, m); }
    void error(std::string_view m, std::string_view trace = {}) const {
        log(LogLevel::ERROR, m, trace);
    }
    // An ERROR record for a caught exception: the message, then the exception's own text (which
    // may come from outside: kept on one line) before the stack of the throw.
    void exception(std::string_view m, std::string_view what, std::string_view trace) const;

  private:
    void write(LogLevel level, std::string_view message, std::string_view what,
               std::string_view trace) const;
    std::string name_;
};

// The process-wide logger of that name (created on first use, never destroyed).
const Logger& get_logger(std::string_view name);

namespace logging {

// Records below this level are dropped everywhere.
void set_level(LogLevel level);
LogLevel level();
void enable_stderr(bool on);
// Attaches the rotating log file unless one is attached already; returns whether it attached.
bool attach_rotating_file(const std::filesystem::path& path, std::uintmax_t max_bytes = 512000,
                          int backups = 2);
// The attached log file, or an empty path.
std::filesystem::path log_file_path();
// Detaches the log file (tests use it to start over in another folder).
void detach_file();

}  // namespace logging
}  // namespace tillhaven
