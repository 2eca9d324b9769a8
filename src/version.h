#pragma once
// Build and release identity of this application.

namespace tillhaven {

// Build version: reported by health and update check, compared with the update manifest and
// appended to the teaching-script addresses.
inline constexpr const char* QX_VERSION = "20261008-d25";

// Release constants. Only the release version is reported (by the ping route).
inline constexpr const char* RELEASE_VERSION = "1.1.1.0";
inline constexpr int RELEASE_TUPLE[4] = {1, 1, 1, 0};
inline constexpr const char* RELEASE_YEAR = "2026";

}  // namespace tillhaven
