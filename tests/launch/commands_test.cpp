// The one-shot commands for users and scripts: `tillhaven parse FILE` and `tillhaven payoff`.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "common/json.h"
#include "common/text.h"
#include "support/api_client.h"

using namespace tillhaven;

namespace {

// A status of -1 stays only if the run never sets it.
struct CommandRun {
    int status = -1;
    std::string out;
};

// Reads the command's standard output in 4 KB chunks until end of file. The exit code is taken
// from pclose through WEXITSTATUS.
CommandRun run_shell(const std::string& cmd) {
    CommandRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    r.status = WEXITSTATUS(pclose(p));
    return r;
}

// The program and file paths are single-quoted for the shell. Options are left unquoted so that
// each flag is a separate word. Standard error is discarded, so only the JSON answer is captured.
CommandRun run_parse(const std::string& file, const std::string& options = "") {
    return run_shell(std::string("'") + TILLHAVEN_EXE + "' parse " + options + " '" + file +
                     "' 2>/dev/null");
}

// `tillhaven <command>` with `input` on standard input.
CommandRun run_with_input(const std::string& command, const std::string& input) {
    // The input goes through a file in a fresh folder. Standard error is merged into the captured
    // output, which is how the error cases can match the message text.
    auto dir = test::make_temp_dir(command + "-cmd");
    test::write_file(dir / "in.json", input);
    return run_shell(std::string("'") + TILLHAVEN_EXE + "' " + command + " < '" +
                     (dir / "in.json").string() + "' 2>&1");
}

CommandRun run_payoff(const std::string& input) {
    return run_with_input("payoff", input);
}

}  // namespace

// The cases show status 0 with the answer on success, and status 2 with a message beginning
// "tillhaven payoff:" for a bad request. With no interest, 40 months on a balance of 1000 means it
// fell by 25 a month on average. With an empty card list the simulation answers null.
TEST(PayoffCommand, AnswersOneCallOrExplainsTheRequest) {
    const std::string cards =
        R"("cards": [{"name": "Visa", "balance": 1000, "rate": 24, "minimum": 50},
                     {"name": "Store", "balance": 500, "rate": 12, "minimum": 25}],
           "budget": 200, "today_key": "2026-01", "start_month": "2026-01")";
    struct Case {
        std::string request;
        int status;
        std::string out;  // the whole answer, or the start of the error
    } cases[] = {
        {R"({"function": "affordable_one_time", "one_time_cost": 600, )" + cards + "}", 0,
         "169.0\n"},
        {R"({"function": "offsetting_monthly_delta", "one_time_cost": 600, )" + cards + "}", 0,
         "50.0\n"},
        {R"({"function": "simulate_payoff", "cards": [], "budget": 10})", 0, "null\n"},
        {R"({"function": "minimums_only", "debts": [{"balance": 1000, "rate": 0}]})", 0,
         "{\"months\":40,\"total_interest\":0,\"capped\":false}\n"},
        {R"({"function": "simulate_payoff", "budget": 10})", 2,
         "tillhaven payoff: cards must be an array"},
        {R"({"function": "simulate_payoff", "cards": [{"balance": "lots"}], "budget": 10})", 2,
         "tillhaven payoff: balance must be a number"},
        {R"({"function": "pay_everything"})", 2, "tillhaven payoff: unknown function"},
        {"not json", 2, "tillhaven payoff: standard input is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CommandRun r = run_payoff(c.request);
        EXPECT_EQ(r.status, c.status);
        // A prefix match lets an error message continue past the expected start.
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    }
    CommandRun sim = run_payoff(R"({"function": "simulate_payoff", )" + cards + "}");
    // Output that is not JSON becomes a null value, so the field checks below fail instead of the
    // parse stopping the test.
    Json j = parse_json(sim.out).value_or(Json());
    EXPECT_EQ(j["months"], 9);
    EXPECT_EQ(j["total_interest"], 106);
}

// The solve command follows the same contract as payoff. _smallest_cover needs 30: Music's 12
// alone falls short, and Gym's 40 alone covers it at less than both together. It answers the
// chosen items and their total, with whole numbers echoed as doubles. In budget_pressure, Coffee
// budgeted at 50 with a lowest observed month of 70 gives a floor of 70 and a monthly of 70 - 50 =
// 20.
TEST(SolveCommand, AnswersOneCallOrExplainsTheRequest) {
    const std::string cards =
        R"("cards": [{"name": "Visa", "balance": 1000, "rate": 24, "minimum": 50}],
           "budget": 200, "today_key": "2026-01", "start_month": "2026-01")";
    struct Case {
        std::string request;
        int status;
        std::string out;  // the whole answer, or the start of the error
    } cases[] = {
        {R"({"function": "is_protected", "category_name": "Gas"})", 0, "true\n"},
        {R"({"function": "is_protected", "category_name": "Restaurants"})", 0, "false\n"},
        {R"({"function": "is_protected"})", 0, "false\n"},
        {R"({"function": "_smallest_cover", "candidates": [], "needed": 10})", 0, "[null,null]\n"},
        {R"({"function": "_smallest_cover", "needed": 30, "candidates":
            [{"kind": "trim", "name": "Gym", "monthly": 40, "category": "Fun"},
             {"kind": "trim", "name": "Music", "monthly": 12, "category": "Fun"}]})",
         0,
         "[[{\"kind\":\"trim\",\"name\":\"Gym\",\"monthly\":40.0,\"category\":\"Fun\"}],40.0]\n"},
        {R"({"function": "_overspend", "categories": []})", 0, "[]\n"},
        {R"({"function": "past_charge_lesson", "amount": 0, )" + cards + "}", 0, "null\n"},
        {R"({"function": "save_first_plan", "price": 0, )" + cards + "}", 0, "null\n"},
        {R"({"function": "save_first_plan", )" + cards + "}", 0, "null\n"},
        {R"({"function": "solve_monthly_cost", )" + cards + "}", 0,
         R"({"net_monthly":0.0,"gap_months":0,"paths":[],"honest_no":null,"reason":"the replacement costs no more than what it replaces"})"},
        {R"({"function": "budget_pressure", "categories": [{"name": "Coffee", "budgeted": 50,
            "max_observed": 90, "min_observed": 70, "months_observed": 4}], )" +
             cards + "}",
         0, R"([{"name":"Coffee","monthly":20.0,"budgeted":50.0,"floor":70.0,)"},
        {R"({"function": "solve_one_time_cost", "one_time_cost": 5, "budget": 200, "cards": "Visa"})",
         2, "tillhaven solve: cards must be an array"},
        {R"({"function": "solve_monthly_cost", "monthly_cost": 5, "cards": []})", 2,
         "tillhaven solve: budget is required"},
        {R"({"function": "accelerations", "limit": 2.5, )" + cards + "}", 2,
         "tillhaven solve: limit must be a whole number"},
        {R"({"function": "_best_named"})", 2, "tillhaven solve: unknown function"},
        {R"(["is_protected"])", 2, "tillhaven solve: the request must be a JSON object"},
        {"{", 2, "tillhaven solve: standard input is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CommandRun r = run_with_input("solve", c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    }
    CommandRun solved = run_with_input(
        "solve", R"({"function": "solve_one_time_cost", "one_time_cost": 600, )" + cards + "}");
    // The output is streamed on failure so that the error text shows up.
    EXPECT_EQ(solved.status, 0) << solved.out;
    Json j = parse_json(solved.out).value_or(Json());
    EXPECT_TRUE(j.is_object()) << solved.out;
}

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
    // The file's -4.50 is reported as 4.5: the sign of the amount is not kept.
    EXPECT_EQ(j["records"][0]["amount"], 4.5);
    EXPECT_EQ(j["warnings"], Json::array());

    test::write_file(dir / "empty.csv", "");
    CommandRun empty = run_parse((dir / "empty.csv").string());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(parse_json(empty.out).value_or(Json())["warnings"][0], "File appears to be empty");

    // A missing file and a repeated --pretty flag are both refused with status 2, not answered
    // with warnings.
    EXPECT_EQ(run_parse((dir / "missing.csv").string()).status, 2);
    EXPECT_EQ(run_parse((dir / "a.csv").string(), "--pretty --pretty").status, 2);
}

// The answer is written as it is produced, not built as a document: its text must still be
// exactly the document's, compact by default and indented with --pretty.
TEST(ParseCommand, WritesTheSameTextAsTheDocumentWould) {
    auto dir = test::make_temp_dir("parse-text");
    // The rows carry a doubled quote, a backslash, a tab, a control byte, UTF-8 letters, a
    // negative zero and an empty balance, so the streamed output must escape and format each
    // exactly as the document's dump does. The string literal is split after the euro bytes so
    // that "12" is not read as part of the \xAC escape.
    test::write_file(dir / "odd.csv",
                     "Date,Description,Amount,Balance\n"
                     "01/05/2024,\"Say \"\"hi\"\" \\ back\tslash\",-4.50,100.125\n"
                     "01/06/2024,CAF\xC3\x89 \xE2\x82\xAC"
                     "12 \x01,1234567.891,-0.0\n"
                     "01/07/2024,KROGER #935,-0.1,\n");
    CommandRun compact = run_parse((dir / "odd.csv").string());
    ASSERT_EQ(compact.status, 0);
    Json j = parse_json(compact.out).value_or(Json());
    ASSERT_EQ(j["records"].size(), 3u) << compact.out;
    // The streamed text is compared byte for byte with the compact dump of its own reparse, plus a
    // newline.
    EXPECT_EQ(compact.out, j.dump() + "\n");
    CommandRun pretty = run_parse((dir / "odd.csv").string(), "--pretty");
    EXPECT_EQ(pretty.status, 0);
    EXPECT_EQ(pretty.out, j.dump(2) + "\n");
}

// More records than the writing thread's queue holds: every one arrives, once, in file order.
TEST(ParseCommand, ManyRecordsArriveWholeAndInOrder) {
    auto dir = test::make_temp_dir("parse-many");
    std::string csv = "Date,Description,Amount\n";
    // 5000 rows is more than the writer's queue holds, which is the point of the test. Days cycle
    // through 1 to 28 and amounts through 1.25 to 90.25.
    const int rows = 5000;
    for (int i = 0; i < rows; ++i)
        csv += strfmt("01/%02d/2024,Shop %d,-%d.25\n", i % 28 + 1, i, i % 90 + 1);
    test::write_file(dir / "many.csv", csv);
    for (const char* flags : {"", "--pretty"}) {
        SCOPED_TRACE(flags);
        CommandRun r = run_parse((dir / "many.csv").string(), flags);
        ASSERT_EQ(r.status, 0);
        Json j = parse_json(r.out).value_or(Json());
        ASSERT_EQ(j["records"].size(), static_cast<size_t>(rows));
        // Sampling every 499th record checks ordering across the whole file without comparing all
        // 5000.
        for (int i = 0; i < rows; i += 499)
            EXPECT_EQ(j["records"][static_cast<size_t>(i)]["description"], strfmt("Shop %d", i));
        // An empty flag string selects the compact dump; "--pretty" selects the two-space indented
        // one.
        EXPECT_EQ(r.out, (*flags ? j.dump(2) : j.dump()) + "\n");
    }
}
