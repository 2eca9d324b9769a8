#include "migrate/migrate.h"

#include "core/database/database.h"

namespace tillhaven::migrate {

void run_migration_if_needed() {
    db::init_db();
}

}  // namespace tillhaven::migrate
