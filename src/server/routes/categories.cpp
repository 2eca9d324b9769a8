// Categories: the list, create, edit, delete to "Other", merge, bulk re-filing, the rules run
// again over the catch-all categories, and the merchant suggestion learnt from the ledger.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_categories_routes(Router::Group) {}

}  // namespace tillhaven::server
