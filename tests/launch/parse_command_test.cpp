// `tillhaven parse FILE`: the parse result as JSON on standard output, for users and scripts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "common/json.h"
#include "support/api_client.h"

using namespace tillhaven;

namespace {

struct CommandRun {
    int status = -1;
    std::string out;
};

CommandRun run_parse(const std::string& file) {
    std::string cmd = std::string("'") + TILLHAVEN_EXE + "' parse '" + file + "' 2>/dev/null";
    CommandRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    r.status = WEXITSTATUS(pclose(p));
    return r;
}

}  // namespace

TEST(ParseCommand, PrintsTheResultAsJson) {
    auto dir = test::make_temp_dir("parse-cmd");
    // Windows-1252 bytes are replaced, not fatal.
    test::write_file(dir / "a.csv", "Date,Description,Amount\n01/05/2024,Caf\xE9 Luna,-4.50\n");
    CommandRun r = run_parse((dir / "a.csv").string());
    EXPECT_EQ(r.status, 0);
    Json j = parse_json(r.out).value_or(Json());
    EXPECT_EQ(j["bank"], "Generic CSV");
    ASSERT_EQ(j["records"].size(), 1u);
    EXPECT_EQ(j["records"][0]["description"], "Caf\xEF\xBF\xBD Luna");
    EXPECT_EQ(j["records"][0]["amount"], 4.5);
    EXPECT_EQ(j["warnings"], Json::array());

    test::write_file(dir / "empty.csv", "");
    CommandRun empty = run_parse((dir / "empty.csv").string());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(parse_json(empty.out).value_or(Json())["warnings"][0], "File appears to be empty");

    EXPECT_EQ(run_parse((dir / "missing.csv").string()).status, 2);
}
