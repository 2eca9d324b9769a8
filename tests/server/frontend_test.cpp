/*
 * Tests two static-file helpers: render_index, which adds a session-token script to the page and
 * appends teaching scripts, and resolve_inside, which returns a file only when a relative path
 * stays inside the given folder. Each test builds its own temporary tree and removes it at the
 * end.
 */
#include <gtest/gtest.h>

#include "server/frontend.h"
#include "support/api_client.h"

using namespace tillhaven;
using namespace tillhaven::server;
namespace fs = std::filesystem;

namespace {
const std::string kTokenScript = "<script>window.QX_SESSION_TOKEN=\"tok\";</script>";
}

TEST(RenderIndex, InjectsTokenAfterTheFirstHeadAndTeachingScriptsInOrder) {
    fs::path dir = test::make_temp_dir("tillhaven-static");
    // Only the .js names are expected in the output, index.js first and the rest in byte order, so
    // Z.js precedes a.js; notes.txt checks that other files are skipped.
    for (const char* f : {"index.js", "b.js", "a.js", "notes.txt", "Z.js"})
        test::write_file(dir / "js" / "teaching" / f, "//");

    // The stray second <head> inside the body shows that only the first bare <head> gets the
    // token, and the scripts land before the first </body>.
    std::string out = render_index("<html><head></head><body><head></body></body>", dir, "tok");
    EXPECT_EQ(out, "<html><head>\n    " + kTokenScript +
                       "</head><body><head>"
                       "    <script src=\"/js/teaching/index.js?v=20261008-d25\"></script>\n"
                       "    <script src=\"/js/teaching/Z.js?v=20261008-d25\"></script>\n"
                       "    <script src=\"/js/teaching/a.js?v=20261008-d25\"></script>\n"
                       "    <script src=\"/js/teaching/b.js?v=20261008-d25\"></script>\n"
                       "</body></body>");

    // A head tag with attributes gets no token; no index.js means no teaching scripts.
    fs::remove(dir / "js" / "teaching" / "index.js");
    std::string plain = "<html><head lang=\"en\"></head><body></body></html>";
    EXPECT_EQ(render_index(plain, dir, "tok"), plain);
    fs::remove_all(dir);
}

TEST(ResolveInside, RefusesPathsThatLeaveTheFolder) {
    fs::path root = test::make_temp_dir("tillhaven-resolve");
    test::write_file(root / "static" / "js" / "app.js", "//");
    test::write_file(root / "secret.txt", "s");
    test::write_file(root / "static-other" / "x.js", "//");
    // A link inside the folder whose target lies outside must still be refused.
    fs::create_symlink(root / "secret.txt", root / "static" / "link.txt");
    fs::path folder = root / "static";
    struct Case {
        const char* rel;
        bool served;
    } cases[] = {
        {"js/app.js", true},
        {"js", false},  // a directory
        {"../secret.txt", false},
        {"js/../../secret.txt", false},
        {"link.txt", false},
        {"../static-other/x.js", false},
        {"/etc/passwd", false},
        {"missing.js", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(resolve_inside(folder, c.rel).has_value(), c.served);
    }
    fs::remove_all(root);
}
