// Net worth: monthly snapshots, their history and the goal.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_networth_routes(Router::Group) {}

}  // namespace tillhaven::server
