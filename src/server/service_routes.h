#pragma once
// Routes the application defines itself rather than through a route group.
#include "server/http.h"

namespace tillhaven::server {

// GET /api/debug/log-tail and GET /api/update-check.
void register_diagnostic_routes(Router& r);
// GET /api/ping, POST|GET /api/save, GET /api/load, GET /api/health, GET /api/debug/bootstrap.
void register_service_routes(Router& r);

}  // namespace tillhaven::server
