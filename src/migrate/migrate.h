#pragma once

namespace tillhaven::migrate {

// Brings the database file to the current schema: creates what is missing and seeds the category
// tree. Runs before the server listens and after every restore.
void run_migration_if_needed();

}  // namespace tillhaven::migrate
