#pragma once
// Stack traces for the log. Every C++ throw in the process records where it was thrown (a hook on
// the runtime's throw entry), so a handler that catches an exception can log the stack of the
// throw itself rather than of the catch.
#include <string>

namespace tillhaven {

// The stack of the most recent throw on this thread, one frame per line.
std::string last_throw_trace();
// The stack of the caller, one frame per line.
std::string current_trace();
// Readable type name of the exception being handled (inside a catch block).
std::string current_exception_type();

}  // namespace tillhaven
