// The before-you-buy list: evaluated purchases, their decisions and the decision memory.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_byb_routes(Router::Group) {}

}  // namespace tillhaven::server
