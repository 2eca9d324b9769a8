// College funds and gift seasons and occasions: contributions and spending logged against the
// plans the page keeps in settings.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_college_funds_routes(Router::Group) {}
void register_gift_routes(Router::Group) {}

}  // namespace tillhaven::server
