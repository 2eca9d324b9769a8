// The HTTP frame through real HTTP: token check, envelope, JSON guard, errors, frontend serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "common/text.h"
#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;

TEST(TokenCheck, GuardsEveryApiPathButHealthAndPing) {
    const std::string token = server::session_token();
    std::string wrong = token;
    // Changes the character at index 10 so that the wrong token keeps the real one's length and
    // differs in one place. If that character is 'a' it becomes 'b'; otherwise it becomes 'a'. The
    // token must therefore be longer than 10 characters.
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    struct Case {
        const char* path;
        const char* token;  // nullptr: no header
        int status;
        // When true, the exact refusal body is checked as well as the status.
        bool unauthorized_body;
    } cases[] = {
        {"/api/settings", nullptr, 403, true},
        {"/api/settings", "", 403, true},
        {"/api/settings", "WRONG", 403, true},
        {"/api/settings", wrong.c_str(), 403, true},
        {"/api/settings", token.c_str(), 200, false},
        {"/api/no-such-route", nullptr, 403, true},  // checked before routing
        {"/api/health", nullptr, 200, false},
        {"/api/ping", nullptr, 200, false},
        {"/api/health/", nullptr, 403, true},  // exact paths only
        {"/", nullptr, 200, false},
        {"/index.html", nullptr, 200, false},
        {"/js/app.js", nullptr, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " token=" << (c.token ? c.token : "(none)"));
        httplib::Headers h;
        if (c.token) h.emplace("x-qx-token", c.token);  // header names are case-insensitive
        // Passing false appears to leave out the token the helper would otherwise add: the cases
        // with a null token expect 403, so only the header set on the line above can authorize the
        // request.
        auto a = live().get(c.path, false, h);
        EXPECT_EQ(a.status, c.status);
        if (c.unauthorized_body) {
            // A refused token gets this compact body with a code field, not the ok/error envelope
            // that routes answer with.
            EXPECT_EQ(a.body, R"({"error":"Unauthorized","code":403})");
        }
    }
    // A header with characters outside ASCII is simply not equal.
    auto a = live().get("/api/settings", false, {{"X-QX-Token", token.substr(0, 62) + "\xc3\xa9"}});
    // The header keeps the first 62 characters of the token and ends in two bytes outside ASCII,
    // and it must still be refused with 403.
    EXPECT_EQ(a.status, 403);
}

TEST(TokenCheck, RefusesPagesAddressedToAnotherHost) {
    // Another Host is refused even for the index page, which carries the session token. The same
    // port under localhost is still served.
    auto a = live().get("/", false, {{"Host", "attacker.example:8765"}});
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(live().get("/", false, {{"Host", "localhost:8765"}}).status, 200);
}

TEST(Envelope, DataKeyOnlyWhenGivenAndExtraKeysOnTop) {
    // An empty list still produces a data key; only a route that gives no data at all drops the
    // key, as the next line shows.
    EXPECT_EQ(live().get("/api/test/ok-empty-list").body, R"({"ok":true,"data":[]})");
    EXPECT_EQ(live().get("/api/test/ok-no-data").body, R"({"ok":true})");
    auto a = live().get("/api/test/ok-extra");
    EXPECT_EQ(a.status, 201);
    // The route answers 201, and its extra keys sit on top of the envelope: data becomes
    // "replaced" and total is added.
    EXPECT_EQ(a.json(), Json::parse(R"({"ok":true,"data":"replaced","total":3})"));
    // The path id arrives as the number 42, not as a string.
    EXPECT_EQ(live().get("/api/test/item/42").json()["data"], 42);
    // An id that is not all digits matches no route: a GET then gets the index page.
    auto page = live().get("/api/test/item/4x2");
    EXPECT_EQ(page.status, 200);
    // The fallback page is recognised by its body marker.
    EXPECT_NE(page.body.find("<p>hi</p>"), std::string::npos);
}

// Query values are read as a browser's form encoding writes them.
TEST(Query, ValuesAreDecodedAsFormsEncodeThem) {
    struct Case {
        const char* query;
        bool has;
        const char* value;
    };
    // Worked cases: '+' decodes to a space, %2B to a literal '+', a repeated q yields its first
    // value, and a bare "?q" counts as present and empty. A key named qq, or q appearing only as a
    // value, is not q.
    for (const Case& c :
         {Case{"?q=Whole+Foods", true, "Whole Foods"},
          Case{"?q=Whole%20Foods", true, "Whole Foods"}, Case{"?q=A%2BB", true, "A+B"},
          Case{"?q=caf%C3%A9&q=second", true, "caf\xC3\xA9"}, Case{"?x=1&q=", true, ""},
          Case{"?q", true, ""}, Case{"?qq=1&x=q", false, ""}, Case{"", false, ""}}) {
        httplib::Client cli("127.0.0.1", live().port());
        cli.set_url_encode(false);  // the query exactly as written here, as a browser sends it
        auto r = cli.Get((std::string("/api/test/query") + c.query).c_str(),
                         {{"X-QX-Token", server::session_token()}});
        ASSERT_TRUE(r) << c.query;
        // A body that fails to parse becomes null, so the checks below fail instead of throwing.
        const Json data = parse_json(r->body).value_or(Json())["data"];
        EXPECT_EQ(data["has"], c.has) << c.query;
        EXPECT_EQ(data["q"], c.value) << c.query;
    }
}

// Only the Content-Type decides. Case is ignored, parameters such as charset are ignored, and a
// +json suffix is accepted. A malformed body under the right type is still refused.
TEST(RequireJson, ChecksTheMediaTypeOnly) {
    struct Case {
        const char* content_type;
        const char* body;
        int status;
    } cases[] = {
        {"text/plain", R"({"a":1})", 400},
        {"application/x-www-form-urlencoded", "a=1", 400},
        {"application/json", R"({"a":1})", 200},
        {"application/json; charset=utf-8", R"({"a":1})", 200},
        {"Application/JSON", R"({"a":1})", 200},
        {"application/vnd.api+json", R"({"a":1})", 200},
        {"application/json", "{not json", 400},  // refused by the HTTP layer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        auto a = live().send("POST", "/api/test/echo", c.body, c.content_type);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(a.json()["data"], Json::parse(c.body));
        }
    }
    auto refused = live().send("POST", "/api/test/echo", "{}", "text/plain");
    // A wrong media type is refused with the usual ok/error envelope.
    EXPECT_EQ(refused.body, R"({"ok":false,"error":"Content-Type must be application/json"})");
}

TEST(RequireJson, BodiesNestedTooDeeplyAreRefusedWithoutHarm) {
    // Builds depth opening brackets followed by as many closing ones; for example, nested(2) is
    // "[[]]".
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    const std::string deep = nested(100'000);
    // Exactly 256 levels pass, so the limit includes 256.
    EXPECT_EQ(live().send("POST", "/api/test/echo", nested(256), "application/json").status, 200);
    ASSERT_EQ(live().post_json("/api/save", {{"kept", 1}}).status, 200);
    // Also where a body that does not parse counts as absent: a deep one must not pass for an
    // empty request and run with the defaults (an empty snapshot, balances from 0).
    for (const char* path : {"/api/test/echo", "/api/accounts", "/api/save",
                             "/api/accounts/999999/recalculate-balances", "/api/backup/restore"}) {
        SCOPED_TRACE(path);
        auto a = live().send("POST", path, deep, "application/json");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], "JSON nested deeper than 256 levels");
    }
    EXPECT_EQ(live().get("/api/load").json(), Json({{"kept", 1}}));
    // The server still answers after 100,000 levels, so the deep bodies caused no crash.
    EXPECT_EQ(live().get("/api/health").status, 200);
}

namespace {
int count_occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search resumes one character past the last match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

TEST(Errors, ARaisingRouteAnswers500AndLogsOneErrorWithItsStack) {
    auto log_path = db::DATA_DIR() / "tillhaven.log";
    auto a = live().get("/api/test/raise");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"x({"ok":false,"error":"Internal error (logged)"})x");
    std::string log = test::read_file(log_path);
    // Exactly one record, so the error is logged once and not repeated by another layer.
    EXPECT_EQ(count_occurrences(log, "Unhandled error on GET /api/test/raise"), 1);
    // Matches a timestamp with comma-separated milliseconds, the level and logger name, the
    // message line, and then the exception type and text. After that come a Traceback header and
    // the first frame, starting with "  at ".
    std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ERROR tillhaven: Unhandled error on GET /api/test/raise\n)"
        R"(std::runtime_error: boom in a route\nTraceback \(most recent call first\):\n  at )");
    EXPECT_TRUE(std::regex_search(log, record)) << log;
}

TEST(Errors, AFailedRequestLeavesTheDatabaseUnchanged) {
    auto a = live().send("POST", "/api/test/write-then-raise", "{}", "application/json");
    EXPECT_EQ(a.status, 500);
    db::SessionScope s;
    // Whatever the route wrote before raising must not remain after the 500.
    EXPECT_FALSE(db::_get_setting(*s, "should_not_stay").has_value());
}

// Only GET falls back to the index page. Other methods on paths without a matching route get 405,
// and this includes DELETE on /api/settings, a path that GET does serve.
TEST(Errors, OtherMethodsOnUnroutedPathsAre405AndGetsFallBackToTheIndex) {
    EXPECT_EQ(live().send("POST", "/api/no-such-route", "{}", "application/json").status, 405);
    EXPECT_EQ(live().send("DELETE", "/api/settings", "", "application/json").status, 405);
    EXPECT_EQ(live().send("PUT", "/somewhere", "x", "text/plain").status, 405);
    auto a = live().get("/api/no-such-route");
    EXPECT_EQ(a.status, 200);
    // The fallback body is the index page with its token script.
    EXPECT_NE(a.body.find("window.QX_SESSION_TOKEN"), std::string::npos);
}

// Every one of these paths returns the same index page. The session token is placed in a head
// script, and the teaching scripts, each with its version query, are appended before </body>.
TEST(Frontend, IndexPageCarriesTokenAndTeachingScripts) {
    for (const char* path : {"/", "/index", "/index.html", "/some/page/route"}) {
        SCOPED_TRACE(path);
        auto a = live().get(path, false);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
        EXPECT_EQ(a.header("Pragma"), "no-cache");
        EXPECT_TRUE(a.header("Content-Type").starts_with("text/html"));
        EXPECT_EQ(a.body, "<html><head>\n    <script>window.QX_SESSION_TOKEN=\"" +
                              server::session_token() +
                              "\";</script><title>t</title></head><body><p>hi</p>"
                              "    <script src=\"/js/teaching/index.js?v=20261008-d25\"></script>\n"
                              "    <script src=\"/js/teaching/a.js?v=20261008-d25\"></script>\n"
                              "    <script src=\"/js/teaching/b.js?v=20261008-d25\"></script>\n"
                              "</body></html>");
    }
}

// The /static prefix reaches the same file as /js. A directory gives a 404 JSON body, and 404
// answers carry no Cache-Control.
TEST(Frontend, FilesAreServedSafelyFromTheStaticAndBaseFolders) {
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/js/app.js", 200, "console.log(1);"},
        {"/static/js/app.js", 200, "console.log(1);"},  // below the base folder
        {"/basefile.txt", 200, "from the base folder"},
        {"/js", 404, R"({"error":"Not found"})"},  // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto a = live().get(c.path, false);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.header("Cache-Control"),
                  c.status == 200 ? "no-store, no-cache, must-revalidate, max-age=0" : "");
    }
    EXPECT_TRUE(live().get("/js/app.js").header("Content-Type").starts_with("text/javascript"));
    // Every answer is stamped with this Server header.
    EXPECT_EQ(live().get("/api/ping").header("Server"), "Tillhaven");
}

namespace {

// A keep-alive connection that has made one request and then stays open, idle.
int open_idle_connection(int port) {
    // Opens a raw socket so that the connection stays open after its answer, which a library
    // client would not guarantee. On a failed connect, a short write, or the peer closing early,
    // the function returns -1.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    std::string req = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
    std::string got;
    char buf[1024];
    // Reads until the ping answer's "status":"ok" appears, so the one request has been fully
    // served before the connection goes idle.
    while (got.find("\"status\":\"ok\"") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        got.append(buf, static_cast<size_t>(n));
    }
    return fd;
}

}  // namespace

TEST(Serve, IdleKeepAliveConnectionsDoNotHoldTheWorkers) {
    std::vector<int> idle;
    // Opens twice as many idle connections as there are workers, so they could occupy every worker
    // if idle connections held one.
    for (int i = 0; i < 2 * server::WORKER_COUNT; ++i) {
        int fd = open_idle_connection(live().port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // With every idle connection still open, new clients are answered at once: were the idle
    // connections holding workers, these would wait for the 120-second idle timeout.
    httplib::Client cli("127.0.0.1", live().port());
    // A 10-second read timeout, far below the 120-second idle timeout, makes Get fail if the new
    // client is left waiting for a worker.
    cli.set_read_timeout(10, 0);
    for (int i = 0; i < 3; ++i) {
        auto r = cli.Get("/api/health");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
    }
    // Closes the idle connections so that they do not linger into other tests.
    for (int fd : idle) close(fd);
}
