#pragma once
// Starting the real executable as a child process, with its own environment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tillhaven::test {

int free_port();
// Spawns argv with the current environment plus `overrides` (an empty value unsets the name
// when `unset_empty` is true). Standard error goes to `stderr_file` when given.
pid_t spawn_process(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& overrides,
                    const std::filesystem::path& stderr_file = {}, bool unset_empty = false);
bool wait_healthy(int port, std::chrono::seconds limit);
// SIGTERM, then the exit status (128 + signal when killed by one).
int stop_and_wait(pid_t pid);
// The exit status, or -2 when the process was still running after `limit` (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit);
// Writes an executable shell script.
void write_script(const std::filesystem::path& p, const std::string& body);

}  // namespace tillhaven::test
