/*
 * Builds the single harness that the server tests share, and hands it out through harness(), which
 * creates it on the first call. It writes a static folder and a few files in the test root. It
 * starts a fake update server on a free loopback port and puts that address in the environment. It
 * then creates the application on the static folder, adds routes under /api/test, and serves it
 * through a LiveServer, which live() in the header returns.
 */
#include "server/live_app.h"

#include <stdexcept>

#include "core/database/database.h"
#include "server/app.h"

namespace tillhaven::test {

namespace {

Harness* build() {
    auto* h = new Harness;  // lives for the whole test process
    h->static_dir = test_root() / "static";
    write_file(h->static_dir / "index.html",
               "<html><head><title>t</title></head><body><p>hi</p></body></html>");
    write_file(h->static_dir / "js" / "app.js", "console.log(1);");
    for (const char* f : {"index.js", "b.js", "a.js"})
        write_file(h->static_dir / "js" / "teaching" / f, "//");
    write_file(test_root() / "basefile.txt", "from the base folder");
    write_file(test_root() / "config.json", R"({"EIA_API_KEY": "secret"})");
    write_file(test_root() / "secret.txt", "secret");

    auto& u = h->update;
    // requests is atomic and is counted outside the lock; status and body are read under mu, the
    // same lock answer() takes when a test changes them.
    u.svr.Get("/version.json", [&u](const httplib::Request& req, httplib::Response& res) {
        ++u.requests;
        std::lock_guard lk(u.mu);
        u.user_agent = req.get_header_value("User-Agent");
        res.status = u.status;
        res.set_content(u.body, "application/json");
    });
    u.port = u.svr.bind_to_any_port("127.0.0.1");
    // The port is bound before the listener thread starts, so u.port is already known when the
    // environment variable below is built from it.
    u.thread = std::thread([&u] { u.svr.listen_after_bind(); });
    setenv("TILLHAVEN_UPDATE_SERVER", ("http://127.0.0.1:" + std::to_string(u.port)).c_str(), 1);
    setenv("TILLHAVEN_DOWNLOAD_PREFIX", "https://tillhaven.app/", 1);

    auto app = server::create_app(h->static_dir);
    auto g = app->router().group("/api/test");
    g.get("/raise", [](const server::Request&, db::Session&) -> server::Response {
        throw std::runtime_error("boom in a route");
    });
    g.get("/ok-empty-list",
          [](const server::Request&, db::Session&) { return server::ok(Json::array()); });
    g.get("/ok-no-data", [](const server::Request&, db::Session&) { return server::ok(); });
    g.get("/ok-extra", [](const server::Request&, db::Session&) {
        return server::ok(Json{{"x", 1}}, 201, Json{{"total", 3}, {"data", "replaced"}});
    });
    g.post(
        "/echo", [](const server::Request& req, db::Session&) { return server::ok(req.json()); },
        server::kRequireJson);
    g.get("/query", [](const server::Request& req, db::Session&) {
        return server::ok(Json{{"has", req.has_query("q")}, {"q", req.query("q")}});
    });
    g.get("/item/<int:id>",
          [](const server::Request& req, db::Session&) { return server::ok(req.int_param("id")); });
    // Writes a setting through the route's own session and then throws, so a test can check
    // whether that write survives the failed request.
    g.post("/write-then-raise", [](const server::Request&, db::Session& s) -> server::Response {
        db::put_setting(s, "should_not_stay", "1");
        throw std::runtime_error("failed after a write");
    });
    h->live = std::make_unique<LiveServer>(std::move(app));
    return h;
}

}  // namespace

Harness& harness() {
    // A function-local static: it is built once, on the first call, even if several threads call
    // at once, and it is never freed.
    static Harness* h = build();
    return *h;
}

}  // namespace tillhaven::test
