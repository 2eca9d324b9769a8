#pragma once
// Commands for users and scripts that run one computation and exit, without the server.

namespace tillhaven::launch {

// `tillhaven parse [--pretty] FILE`: the parse result of a bank export file as JSON on standard
// output, compact (indented for people with --pretty).
int parse_command(int argc, char** argv);

// `tillhaven payoff`: one payoff-simulator call read as JSON from standard input, its answer as
// JSON on standard output; a malformed request is explained on standard error, exit status 2.
int payoff_command();

// `tillhaven solve`: one solution-engine call (pricing a decision, or one of the readings) read
// as JSON from standard input, its answer as JSON on standard output; a malformed request is
// explained on standard error, exit status 2.
int solve_command();

}  // namespace tillhaven::launch
