#pragma once
// Where the household's data lives, creation of a fresh database, and the settings store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/session.h"

namespace tillhaven::db {

// The data directory, decided once per process: TILLHAVEN_DATA_DIR when set and not empty,
// otherwise "Tillhaven" in the platform's per-user data folder. Created when missing (a failure
// throws: the server cannot start without it).
const std::filesystem::path& DATA_DIR();
// Makes the data folder 0700 and the database and log files in it 0600 (done once at start).
void make_data_dir_private(const std::filesystem::path& dir);
// "tillhaven.db" in the data directory.
const std::filesystem::path& DB_PATH();

// The folder that holds the application's own files (the launcher's directory), set by the
// process entry; config.json may sit there too.
void set_base_dir(const std::filesystem::path& dir);
std::filesystem::path base_dir();

// Points sessions at DB_PATH (idempotent).
void use_default_database();

// Creates every missing table with its indexes, and seeds the category tree when the categories
// table is empty. Existing tables are left exactly as they are.
void init_db();

// Seeds the category tree into an empty categories table (inside the session's transaction).
void seed_category_tree(Session& session);

// Adds one category of the tree as the system does (a system row, enabled unless optional,
// created at `now`) and returns its id.
std::int64_t insert_system_category(Session& session, std::string_view name, std::string_view type,
                                    std::string_view color, std::string_view icon,
                                    std::optional<std::int64_t> parent_id, int sort_order,
                                    bool optional, const std::string& now);

// A row of app_settings.
struct AppSetting {
    std::int64_t id = 0;
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> updated_at;
};

// The settings row whose key equals `key` exactly, or nullopt.
std::optional<AppSetting> _get_setting(Session& session, std::string_view key);
// Changes the row's value (and updated_at) or adds the row. Does not commit.
void put_setting(Session& session, std::string_view key, std::string_view value);
// The value text of a setting; nullopt when the row is absent.
std::optional<std::string> setting_value(Session& session, std::string_view key);

// An outside-service key: the environment variable of that name, then config.json in the data
// directory, the base directory and the home directory. Empty when not configured.
std::string _get_config_value(std::string_view name);

}  // namespace tillhaven::db
