/*
 * Checks how update_answer_from_manifest turns a manifest into an update answer, with a fixed
 * download prefix. Versions are compared as plain text against the current version, surrounding
 * spaces are trimmed, and a URL outside the prefix is dropped and blocks the offer. The test also
 * checks that notes are capped and that malformed manifests throw.
 */
#include <gtest/gtest.h>

#include "server/update_check.h"

using namespace tillhaven;
using namespace tillhaven::server;

TEST(UpdateAnswer, ComparesVersionsAsPlainTextAndChecksTheDownloadPrefix) {
    const std::string prefix = "https://tillhaven.app/";
    // Each case gives a manifest and the answer fields expected from it; latest is Json so that
    // nullptr can express an absent field.
    struct Case {
        const char* manifest;
        bool available;
        Json latest;
        const char* url;
    } cases[] = {
        {R"({"latest":"20261120-d31","url":"https://tillhaven.app/get","notes":"n"})", true,
         "20261120-d31", "https://tillhaven.app/get"},
        {R"({"latest":" 20261120-d31 ","url":" https://tillhaven.app/get "})", true, "20261120-d31",
         "https://tillhaven.app/get"},
        // Hyphens between year, month and day sort before the digits.
        {R"({"latest":"2026-11-20-d31","url":"https://tillhaven.app/get"})", false,
         "2026-11-20-d31", "https://tillhaven.app/get"},
        {R"({"latest":"20261120-d31","url":"https://evil.example/get"})", false, "20261120-d31",
         ""},
        {R"({"latest":"20261008-d25","url":"https://tillhaven.app/get"})", false, "20261008-d25",
         "https://tillhaven.app/get"},
        {R"({"latest":"20261008-d25x","url":"https://tillhaven.app/get"})", true, "20261008-d25x",
         "https://tillhaven.app/get"},
        {R"({"url":"https://tillhaven.app/get"})", false, nullptr, "https://tillhaven.app/get"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        Json a = update_answer_from_manifest(c.manifest, prefix);
        // A newer version alone is not enough: the foreign-URL case has a newer version yet
        // expects false with an empty url.
        EXPECT_EQ(a["update_available"], c.available);
        // Every answer reports the same current version, which each case's latest is compared with
        // as text; for example, "20261008-d25x" is longer with an equal start, so it sorts after.
        EXPECT_EQ(a["current"], "20261008-d25");
        EXPECT_EQ(a["latest"], c.latest);
        EXPECT_EQ(a["url"], c.url);
    }
    // Notes of 400 characters come back cut to 300.
    std::string long_notes(400, 'n');
    Json a = update_answer_from_manifest(R"({"latest":"x","notes":")" + long_notes + "\"}", prefix);
    EXPECT_EQ(a["notes"].get<std::string>().size(), 300u);
    // A non-object, text that is not JSON, and a string holding a byte that is not valid UTF-8
    // must each throw.
    for (const char* bad : {"[1,2]", "not json", "{\"latest\":\"\xff\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_ANY_THROW(update_answer_from_manifest(bad, prefix));
    }
}
