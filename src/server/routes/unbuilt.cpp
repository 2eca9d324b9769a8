// Route groups whose routes are not built yet: mounted empty, so a GET under their prefix gets
// the index page and other methods get 405 until they land.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_ai_routes(Router::Group) {}
void register_proactive_routes(Router::Group) {}
void register_trophies_routes(Router::Group) {}

}  // namespace tillhaven::server
