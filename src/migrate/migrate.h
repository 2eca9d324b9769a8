#pragma once
// Schema migration: brings any database file, fresh or left by an older build, to the current
// schema and data conventions. Every step can be repeated without harm (columns and indexes are
// added only when missing, categories only by name, one-time data changes are guarded by flags),
// and a file that already records the current version is left untouched.
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tillhaven::migrate {

inline constexpr std::string_view SCHEMA_VERSION = "20261002-lts-household-facts";
inline constexpr std::string_view SCHEMA_VERSION_KEY = "schema_version";
// One-time steps, done once their flag setting exists.
inline constexpr std::string_view FLAT_CATEGORY_NAMES_FLAG = "migrated_flat_category_names_v1";
inline constexpr std::string_view CLOUD_AI_REMOVED_FLAG = "migration_cloud_ai_removed_20260927";
inline constexpr std::string_view CLOUD_AI_NOTICE_KEY = "cloud_ai_removed_notice";

// A column that older files lack, added at the end of its table with this declaration (existing
// rows take its default).
struct AddedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};
// In the order they are added: table by table, then the list's order within a table.
const std::vector<AddedColumn>& ADDED_COLUMNS();

struct RenamedBudgetCategory {
    std::string_view old_name;
    std::string_view new_name;
};
// Budget category names of older builds and the categories that replaced them.
const std::vector<RenamedBudgetCategory>& OLD_BUDGET_CATEGORY_NAMES();

// A structural step (creating tables, adding a column, creating an index) failed. The message
// names the step; whatever the run had changed before it stays, and the next run repeats it all.
class MigrationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the migration unless the file is at SCHEMA_VERSION. Structural failures throw
// MigrationError; a failure of the data steps is logged, rolled back, and leaves the version
// unrecorded so that the next start runs everything again. Progress lines go to standard output.
void run_migration_if_needed();
// The same, with the folder whose config.json the cloud AI removal reads (the data directory).
void run_migration_if_needed(const std::filesystem::path& data_dir);

}  // namespace tillhaven::migrate
