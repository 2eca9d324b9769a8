// The decision engine in front of the user: each route builds the engine's inputs from the
// database, asks the engine and answers with figures only. None writes.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_decision_routes(Router::Group) {}

void register_lesson_route(Router::Group) {}

}  // namespace tillhaven::server
