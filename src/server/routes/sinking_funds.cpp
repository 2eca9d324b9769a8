// Sinking funds: named savings targets, their deposits, spending, monthly credit and pace.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_sinking_funds_routes(Router::Group) {}

}  // namespace tillhaven::server
