#pragma once
// Last-resort error dialogs, drawn with the operating system's own means (never with the window
// component, which may be what failed), and opening addresses in the user's browser.
#include <string>
#include <string_view>
#include <vector>

namespace tillhaven::launch {

// Writes the message to standard error and shows it in a native error dialog when one exists.
void show_error_dialog(const std::string& title, const std::string& message);

// An AppleScript text literal: one quoted literal per line, joined by " & return & ".
std::string applescript_literal(std::string_view text);
// The statement given to osascript -e for an error dialog.
std::string applescript_dialog_statement(std::string_view message, std::string_view title);

// Only non-empty addresses beginning exactly with "http://" or "https://" are opened.
bool open_external_allowed(std::string_view url);
// Opens the address with the platform's opener (its one argument, never through a shell),
// waits for it and ignores its exit status. Failures are logged as warnings.
void open_external(const std::string& url);

// Runs a program found on PATH with these arguments, waiting at most `timeout_seconds`.
// Returns its exit status, or -1 when it could not run (not found, killed, timed out).
int run_program(const std::vector<std::string>& argv, int timeout_seconds);
bool on_path(const std::string& program);

}  // namespace tillhaven::launch
