#pragma once
// The last-resort record of a start that failed before any window existed.
#include <filesystem>
#include <string>

namespace tillhaven::launch {

// LOCALAPPDATA (or the home directory), then "Tillhaven", then "startup_error.log".
std::filesystem::path startup_log_path();

// Replaces the start-up log with the failure, its stack trace and where the program looked for
// its files. Never throws.
void write_startup_log(const std::string& error, const std::string& trace,
                       const std::filesystem::path& base_dir);

}  // namespace tillhaven::launch
