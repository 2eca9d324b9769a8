// The retired one-step Quicken import.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_import_routes(Router::Group g) {
    // The handler ignores the request and the session and always answers 410, so nothing is read
    // or written.
    g.post("/quicken", [](const Request&, db::Session&) {
        return err(
            "This endpoint is deprecated. Use /api/import/preview followed by /api/import/commit "
            "instead.",
            410);
    });
}

}  // namespace tillhaven::server
