#pragma once
// The household's data exported to a file the user keeps (JSON or CSV). Records are written as
// they are read, so memory stays flat however large the ledger; the file appears under its final
// name only once it is complete and on disk.
#include <filesystem>

#include "server/http.h"

namespace tillhaven::server {

// Where exports go, chosen at each export: the setting export_dir when that folder can be created
// and written, else the home directory's "Downloads" (created when missing), else the data
// directory's "exports" (created when missing).
std::filesystem::path export_folder(db::Session& s);

// Body {"format": "json" or "csv"} (any letter case; JSON when absent). Answers {"saved", "path",
// "filename"}, and "skipped" and "warning" when records that could not be read were left out.
Response export_to_file(const Request& req, db::Session& s);

}  // namespace tillhaven::server
