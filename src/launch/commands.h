#pragma once
// Commands for users and scripts that run one computation and exit, without the server.

namespace tillhaven::launch {

// `tillhaven parse FILE`: the parse result of a bank export file as JSON on standard output.
int parse_command(int argc, char** argv);

}  // namespace tillhaven::launch
