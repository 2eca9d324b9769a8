#pragma once
#include <string>
#include <string_view>

namespace tillhaven {

// `nbytes` bytes from the operating system's cryptographic random source, as lowercase hex.
std::string random_hex(size_t nbytes);
// A random (version 4) UUID in its canonical text form.
std::string uuid4();
// Comparison whose time does not depend on where the two texts first differ.
bool constant_time_equals(std::string_view a, std::string_view b);
std::string sha256_hex(std::string_view data);

}  // namespace tillhaven
