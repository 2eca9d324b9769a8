// Bank file import through real HTTP: preview, commit with its duplicate test and ordering, and
// the steps that keep a linked debt in step.
#include <gtest/gtest.h>

#include <filesystem>

#include "bank_importer/import_rules.h"
#include "common/encoding.h"
#include "common/text.h"
#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

// Posts content as a multipart field named file, with the session token header, straight to the
// preview route. A transport failure throws instead of yielding a status.
Answer upload(const std::string& name, const std::string& content) {
    httplib::Client cli("127.0.0.1", live().port());
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    httplib::MultipartFormDataItems items = {{"file", content, name, "text/csv"}};
    auto r = cli.Post("/api/import/preview", h, items);
    if (!r) throw std::runtime_error("upload failed");
    return Answer{r->status, r->body, r->headers};
}

// Returns the parsed records exactly as a later commit takes them back.
Json preview_records(const std::string& name, const std::string& content) {
    Answer a = upload(name, content);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"]["records"];
}

// Returns the data object of a commit, which holds the created, duplicates and errors counts and,
// when a linked debt is touched, its update lists.
Json commit(const Json& body) {
    Answer a = live().post_json("/api/import/commit", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

// Each test commits into a new account, so the duplicate test never sees rows left by other tests.
std::int64_t account(const std::string& name) {
    return live().post_json("/api/accounts", {{"name", name}}).json()["data"]["id"];
}

// The account's rows in stored (id) order: (date, description).
std::vector<std::pair<std::string, std::string>> rows_of(std::int64_t account_id) {
    db::SessionScope s;
    auto st =
        s->prepare("SELECT date, description FROM transactions WHERE account_id = ? ORDER BY id");
    st.bind(1, account_id);
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step()) out.emplace_back(st.col_text(0), st.col_text(1));
    return out;
}

// The amount is passed through as given, so a test can put it a fraction of a cent away from
// another.
Json rec(const char* date, const char* desc, double amount, const char* type = "debit") {
    return {{"date", date},
            {"description", desc},
            {"amount", amount},
            {"type", type},
            {"category", "Other"}};
}

// Three rows listed newest first, with month/day/year dates and one amount sign per direction.
const char* kCsv =
    "Date,Description,Amount\n"
    "01/07/2026,Withdrawal ACH ACME UTILITIES PAYMENT 4457802,-80.00\n"
    "01/06/2026,KROGER #935,-42.10\n"
    "01/05/2026,ACME PAYROLL,1500.00\n";

}  // namespace

TEST(Import, PreviewShowsWhatWasFound) {
    Answer a = upload("statement.csv", kCsv);
    ASSERT_EQ(a.status, 200) << a.body;
    Json d = a.json()["data"];
    EXPECT_EQ(d["bank"], "Generic CSV");
    EXPECT_EQ(d["records_count"], 3);
    EXPECT_EQ(d["sample_records"].size(), 3u);
    // Each of the three rows falls into a different category.
    EXPECT_EQ(d["category_summary"], Json({{"Transfer", 1}, {"Groceries", 1}, {"Income", 1}}));
    EXPECT_EQ(d["warnings"], Json::array());
    // An empty upload still answers 200 but carries a warning.
    EXPECT_EQ(upload("x.csv", "").json()["data"]["warnings"][0], "File appears to be empty");
    // Windows-1252 letters are read as such; bytes no encoding explains are replaced.
    for (const auto& [bytes, description] : std::vector<std::pair<std::string, std::string>>{
             {"CAF\xC9 LUNA", "CAF\xC3\x89 LUNA"}, {"BAD \x81 BYTE", "BAD \xEF\xBF\xBD BYTE"}}) {
        // Byte 0xC9 alone is not valid UTF-8, so it is read as the Windows-1252 É and stored as
        // its two-byte UTF-8 form. Byte 0x81 has no Windows-1252 meaning and becomes U+FFFD.
        Json rec = upload("w.csv", "Date,Description,Amount\n01/05/2026," + bytes + ",-4.50\n")
                       .json()["data"]["sample_records"][0];
        EXPECT_EQ(rec["description"], description) << bytes;
    }

    // A form body without a file part is refused with 400.
    auto none =
        live().send("POST", "/api/import/preview", "file=x", "application/x-www-form-urlencoded");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.json()["error"], "No file uploaded");
    // One byte past 64 << 20 (67,108,864) bytes is refused with 413.
    Answer big = upload("huge.csv", std::string((64 << 20) + 1, 'x'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json()["error"], "That file is too large to import (limit 64 MB)");
    // The retired single-step route answers 410 and names the two-step flow.
    auto retired = live().send("POST", "/api/import/quicken", "", "text/plain");
    EXPECT_EQ(retired.status, 410);
    EXPECT_EQ(retired.json()["error"],
              "This endpoint is deprecated. Use /api/import/preview followed by /api/import/commit "
              "instead.");
}

TEST(Import, SameRowsTwiceAreStoredOnce) {
    const std::int64_t id = account("Twice");
    Json records = preview_records("a.csv", kCsv);
    EXPECT_EQ(commit({{"records", records}, {"account_id", id}}),
              Json({{"created", 3}, {"duplicates", 0}, {"errors", 0}}));
    // An account id sent as numeric text is accepted like the number, and all three rows are found
    // again.
    EXPECT_EQ(commit({{"records", records}, {"account_id", std::to_string(id)}}),
              Json({{"created", 0}, {"duplicates", 3}, {"errors", 0}}));
    // The newest-first file is stored oldest first.
    auto rows = rows_of(id);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "2026-01-05");
    EXPECT_EQ(rows[2].first, "2026-01-07");

    // The bank's OFX of the same rows: other wording, new FITIDs; nothing doubles.
    const std::string ofx =
        "OFXHEADER:100\n<OFX><STMTTRN><DTPOSTED>20260107<TRNAMT>-80.00<FITID>F1<NAME>ACH ACME "
        "UTILITIES PAYMENT 445780</STMTTRN><STMTTRN><DTPOSTED>20260106<TRNAMT>-42.10<FITID>F2"
        "<NAME>KROGER #935</STMTTRN></OFX>";
    // The CSV rows carry no FITID, so these two are caught by date, amount and description
    // likeness, despite the missing Withdrawal prefix and the shortened number.
    EXPECT_EQ(commit({{"records", preview_records("a.qfx", ofx)}, {"account_id", id}}),
              Json({{"created", 0}, {"duplicates", 2}, {"errors", 0}}));
}

TEST(Import, DuplicateTestCases) {
    const std::int64_t id = account("Duplicates");
    Json stored = Json::array(
        {rec("2026-02-01", "Interest Charge", 12.00), rec("2026-02-02", "Card purchase", 5.00)});
    // Only the second stored row has a FITID, which the first case matches on its own.
    stored[1]["fitid"] = "ABC";
    ASSERT_EQ(commit({{"records", stored}, {"account_id", id}})["created"], 2);
    // Amounts within half a cent are equal, so 12.004 matches and 12.01 does not, and the type
    // must agree. A description that only extends the stored one needs their shared start to reach
    // 20 characters, and Interest Charge has 15. Case, spacing and a leading PAYMENT are ignored.
    struct Case {
        const char* name;
        Json record;
        bool duplicate;
    } cases[] = {
        {"same fitid, other words",
         [] {
             Json r = rec("2026-03-09", "Something else", 99);
             // Equal after trimming, so it matches even though date, description and amount all
             // differ.
             r["fitid"] = " ABC ";
             return r;
         }(),
         true},
        {"half a cent away", rec("2026-02-01", "Interest Charge", 12.004), true},
        {"a cent away", rec("2026-02-01", "Interest Charge", 12.01), false},
        {"other type", rec("2026-02-01", "Interest Charge", 12.00, "credit"), false},
        {"shared start under 20 characters", rec("2026-02-01", "Interest Charge Fee", 12.00),
         false},
        {"noise word and case", rec("2026-02-01", "PAYMENT  interest   charge", 12.00), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases run in order and each non-duplicate is stored, so later cases also compare against
        // rows created by earlier ones.
        Json r = commit({{"records", Json::array({c.record})}, {"account_id", id}});
        EXPECT_EQ(r["duplicates"], c.duplicate ? 1 : 0);
        EXPECT_EQ(r["created"], c.duplicate ? 0 : 1);
    }
}

// Many rows of one day and amount whose descriptions equal, start or extend one another (or
// just miss the 20-character floor): the counts and the stored rows are those of trying every
// stored row of that day in turn, as the rule reads.
TEST(Import, ManySameDayRowsKeepTheDuplicateResults) {
    const std::int64_t id = account("Same day, same amount");
    const std::string stems[] = {"ACME HARDWARE STORE #1234 SPRINGFIELD IL",
                                 "ONLINE TRANSFER TO SAVINGS XXXXXX4821", "Interest Charge Fee",
                                 "CAF\xC3\x89 LUNA ESPRESSO BAR AND KITCHEN"};
    // Cut lengths: 12 lies well under the 20-character floor, 19, 20 and 21 straddle it, and 200
    // keeps a whole stem.
    const size_t lengths[] = {12, 19, 20, 21, 27, 200};
    const char* prefixes[] = {"", "Withdrawal ", "PURCHASE  ", ""};
    // Offsets sit at and around the half-cent tolerance of the 25.0 base.
    const double offsets[] = {0.0, 0.0, 0.004, 0.006, -0.005, 0.01};
    auto batch = [&](int first, int count) {
        Json records = Json::array();
        for (int i = first; i < first + count; ++i) {
            // Worked example for i = 9: stem 1 cut to lengths[2] = 20 gives ONLINE TRANSFER TO S.
            // There is no suffix (9 % 7 = 2), no lower case (9 % 11 = 9) and an empty prefix ((9 /
            // 3) % 4 = 3). The amount is 25.0 ((9 / 5) % 6 = 1) and the type is debit.
            std::string text = stems[i % 4].substr(0, lengths[(i / 4) % 6]);
            if (i % 7 == 3) text.append(" ").append(std::to_string(i % 5));
            if (i % 11 == 5) text = to_lower(text);
            Json r = rec("2026-08-14", trim(prefixes[(i / 3) % 4] + text).c_str(),
                         25.0 + offsets[(i / 5) % 6], i % 13 == 0 ? "credit" : "debit");
            records.push_back(r);
        }
        return records;
    };
    // The rule itself, row by row, over what is stored so far.
    struct Stored {
        std::string description, type;
        double amount;
    };
    std::vector<Stored> stored;
    // Reference model: a record is a duplicate if any row stored so far has the same type, an
    // amount within 0.005 and a description bank::descriptions_match accepts. Otherwise it is
    // stored, so later records in the same batch compare against it too.
    auto expected = [&](const Json& records) {
        int created = 0, duplicates = 0;
        for (const Json& r : records) {
            const std::string desc = r["description"], type = r["type"];
            const double amount = r["amount"];
            bool dup = false;
            for (const Stored& s : stored)
                if (s.type == type && s.amount >= amount - 0.005 && s.amount <= amount + 0.005 &&
                    bank::descriptions_match(s.description, desc)) {
                    dup = true;
                    break;
                }
            if (dup) {
                ++duplicates;
            } else {
                ++created;
                stored.push_back({desc, type, amount});
            }
        }
        return Json({{"created", created}, {"duplicates", duplicates}, {"errors", 0}});
    };
    // The second batch continues the indices and the third repeats every record of the first two,
    // so all earlier rows are met again.
    for (auto [first, count] : {std::pair{0, 400}, std::pair{400, 600}, std::pair{0, 1000}}) {
        SCOPED_TRACE(first);
        Json records = batch(first, count);
        Json want = expected(records);
        EXPECT_EQ(commit({{"records", records}, {"account_id", id}}), want);
    }
    // Keeps the comparison meaningful, since a generator that stored almost nothing would pass
    // trivially.
    EXPECT_GT(stored.size(), 20u);
    auto rows = rows_of(id);
    ASSERT_EQ(rows.size(), stored.size());
    // Stored rows must follow the order in which the model admitted them.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, stored[i].description);
}

// Amounts where a dollar step no longer moves a double, up to the largest finite one: each
// commit answers within the client's timeout (not hanging with the write lock held), a repeat in
// the same request is a duplicate, and the second commit finds every row.
TEST(Import, HugeAmountsCommitPromptlyAndAreFoundAgain) {
    const std::int64_t id = account("Huge amounts");
    // 4503599627370495.5 is 2^52 minus a half, the last place where a half still exists; from 2^53
    // = 9007199254740992 on, not even whole dollars do. 1.7e308 is close to the largest finite
    // double.
    const double amounts[] = {
        4503599627370495.5, 4503599627370496.0, 1e16, 9007199254740992.0, 9.3e18, 1.7e308};
    Json records = Json::array();
    for (double a : amounts) records.push_back(rec("2026-09-01", "Wire transfer out", a));
    // A second 1e16 in the same request: the first copy is stored and this one is a duplicate,
    // giving 6 created and 1 duplicate.
    records.push_back(rec("2026-09-01", "Wire transfer out", 1e16));
    auto timed_commit = [&] {
        httplib::Client cli("127.0.0.1", live().port());
        // A 5-second read timeout turns a hung commit into the text no answer in time, failing the
        // comparison instead of blocking.
        cli.set_read_timeout(5, 0);
        httplib::Headers h = {{"X-QX-Token", server::session_token()}};
        Json body = {{"records", records}, {"account_id", id}};
        auto r = cli.Post("/api/import/commit", h, body.dump(), "application/json");
        if (!r) return Json("no answer in time");
        EXPECT_EQ(r->status, 200) << r->body;
        return Json::parse(r->body)["data"];
    };
    EXPECT_EQ(timed_commit(), Json({{"created", 6}, {"duplicates", 1}, {"errors", 0}}));
    EXPECT_EQ(timed_commit(), Json({{"created", 0}, {"duplicates", 7}, {"errors", 0}}));
    db::SessionScope s;
    auto st = s->prepare("SELECT amount FROM transactions WHERE account_id = ? ORDER BY id");
    st.bind(1, id);
    for (double a : amounts) {
        ASSERT_TRUE(st.step());
        // Exact equality: the amounts must come back without rounding at these magnitudes.
        EXPECT_EQ(st.col_double(0), a);
    }
    EXPECT_FALSE(st.step());
}

// A type that is not text is stored as SQLite makes it (null stays null, true and 5 become the
// texts '1' and '5'), and the duplicate test compares the record's type text with what is stored.
TEST(Import, TypesThatAreNotTextMatchWhatIsStored) {
    const std::int64_t id = account("Odd types");
    // All cases go in one request, so each compares against rows stored by the cases before it.
    // That is how "1" on Coffee shop matches the earlier true, and the second 5 matches the first.
    struct Case {
        Json type;
        const char* description;
        bool duplicate;
    } cases[] = {
        {nullptr, "Coffee shop", false}, {nullptr, "Coffee shop", false},  // null never matches
        {"1", "Bakery", false},          {true, "Coffee shop", false},
        {true, "Coffee shop", false},  // 'true' is not the stored '1'
        {"1", "Coffee shop", true},      {5, "Coffee shop", false},
        {5, "Coffee shop", true},
    };
    Json records = Json::array();
    int created = 0;
    for (const auto& c : cases) {
        Json r = rec("2026-09-02", c.description, 7);
        r["type"] = c.type;
        records.push_back(r);
        created += c.duplicate ? 0 : 1;
    }
    const int n = static_cast<int>(std::size(cases));
    EXPECT_EQ(commit({{"records", records}, {"account_id", id}}),
              Json({{"created", created}, {"duplicates", n - created}, {"errors", 0}}));
    // Only non-duplicates become rows, so the row count equals created.
    EXPECT_EQ(rows_of(id).size(), static_cast<size_t>(created));
}

TEST(Import, SameDayRowsFollowTheBanksBalances) {
    const std::int64_t id = account("Same day");
    // In the bank's order: debit 100 → 900, credit 50 → 950, debit 25 → 925; the file has them
    // scrambled in the middle of a newest-first list.
    auto with_balance = [](const char* date, const char* desc, double amount, const char* type,
                           double balance) {
        Json r = rec(date, desc, amount, type);
        r["running_balance"] = balance;
        return r;
    };
    Json records = Json::array({with_balance("2026-04-06", "Later", 10, "debit", 915),
                                with_balance("2026-04-05", "Second", 50, "credit", 950),
                                with_balance("2026-04-05", "Third", 25, "debit", 925),
                                with_balance("2026-04-05", "First", 100, "debit", 900),
                                with_balance("2026-04-04", "Earlier", 10, "debit", 1000)});
    EXPECT_EQ(commit({{"records", records}, {"account_id", id}})["created"], 5);
    std::vector<std::string> order;
    for (const auto& [date, desc] : rows_of(id)) order.push_back(desc);
    // Earlier closes at 1000, where the chain of same-day balances starts; the date still decides
    // order across days.
    EXPECT_EQ(order, (std::vector<std::string>{"Earlier", "First", "Second", "Third", "Later"}));
}

TEST(Import, BadRecordsCountAsErrorsAndBadRequestsStoreNothing) {
    // Of six records, Bad posted (posted_date not ISO) and Bad date are errors, and Good one and
    // Fit are created. The empty description and the zero amount are dropped without being
    // counted.
    Json records =
        Json::array({rec("2026-05-01", "Good one", 10), rec("2026-05-02", "Bad posted", 10),
                     rec("2026-05-03", "", 10), rec("2026-05-04", "Zero", 0),
                     rec("May 5", "Bad date", 10), rec("2026-05-06", "Fit", 10)});
    records[1]["posted_date"] = "05/02/2026";
    records[5]["category"] = "fitness";
    // account_name creates the account with the name trimmed, as the lookup by New Import Account
    // shows.
    Json r = commit({{"records", records}, {"account_name", "  New Import Account "}});
    EXPECT_EQ(r, Json({{"created", 2}, {"duplicates", 0}, {"errors", 2}}));
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT t.merchant, t.posted_date, t.source, c.name, a.type FROM transactions t JOIN "
        "accounts a ON a.id = t.account_id JOIN categories c ON c.id = t.category_id WHERE "
        "a.name = 'New Import Account' ORDER BY t.id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(0), "Good one");  // no merchant: the description
    // posted_date falls back to the date, source is csv, and the new account's type is checking.
    EXPECT_EQ(st.col_text(1), "2026-05-01");
    EXPECT_EQ(st.col_text(2), "csv");
    EXPECT_EQ(st.col_text(4), "checking");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(3), "Other");  // no category "fitness"
    st.reset();

    auto count = [&] {
        auto c = s->prepare("SELECT count(*) FROM transactions");
        c.step();
        return c.col_int(0);
    };
    const auto before = count();
    // A non-numeric account id and a null account name both fail with 500.
    EXPECT_EQ(
        live().post_json("/api/import/commit", {{"records", records}, {"account_id", "x1"}}).status,
        500);
    EXPECT_EQ(
        live()
            .post_json("/api/import/commit", {{"records", records}, {"account_name", nullptr}})
            .status,
        500);
    EXPECT_EQ(live().post_json("/api/import/commit", {{"records", Json::array()}}).json()["error"],
              "no records to import");
    // The unchanged count shows that none of the failing requests stored a row.
    EXPECT_EQ(count(), before);
}

TEST(Import, LinkedDebtFollowsTheImport) {
    const std::int64_t id = account("Card account");
    std::int64_t debt = 0;
    auto make_debt = [&](double rate) {
        db::SessionScope s;
        // Deactivates earlier debts so the new one is the only active debt linked to this account.
        s->prepare("UPDATE debt_accounts SET is_active = 0").run();
        // The minimum of 35.004 comes back from history as 35.0, rounded to cents.
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, current_balance, interest_rate, minimum_payment, "
            "is_active, linked_account_id) VALUES ('Visa', 1000, ?, 35.004, 1, ?)");
        st.bind(1, rate).bind(2, id);
        st.run();
        debt = s->last_insert_rowid();
        s->commit();
    };
    make_debt(24.99);
    Json purchase = rec("2026-06-10", "GROCER", 40);
    // The latest row's balance of 1234.567 becomes the debt's balance rounded to cents, 1234.57,
    // while the earlier payment row supplies the 100 payment.
    purchase["running_balance"] = 1234.567;
    Json payment = rec("2026-06-09", "PAYMENT THANK YOU", 100, "credit");
    Json r = commit({{"records", Json::array({purchase, payment})}, {"account_id", id}});
    ASSERT_EQ(r["created"], 2);
    EXPECT_EQ(r["balance_updates"], Json::array({{{"debt_id", debt},
                                                  {"debt_name", "Visa"},
                                                  {"old_bal", 1000.0},
                                                  {"new_bal", 1234.57}}}));
    EXPECT_EQ(r["history_written"], Json::array({{{"debt_id", debt},
                                                  {"debt_name", "Visa"},
                                                  {"month", "2026-06"},
                                                  {"balance", 1234.57},
                                                  {"interest", 0.0}}}));
    EXPECT_FALSE(r.contains("apr_alerts"));
    {
        db::SessionScope s;
        auto st = s->prepare(
            "SELECT balance, payment, min_payment, apr, interest_charged, statement_period_end "
            "FROM debt_balance_history WHERE debt_id = ?");
        st.bind(1, debt);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_double(0), 1234.57);
        EXPECT_EQ(st.col_double(1), 100.0);
        EXPECT_EQ(st.col_double(2), 35.0);
        EXPECT_EQ(st.col_double(3), 24.99);
        // No interest charge was imported, so interest_charged stays null even though the returned
        // history reports interest 0.0.
        EXPECT_TRUE(st.is_null(4));
        // The period end is the date of the latest imported row.
        EXPECT_EQ(st.col_text(5), "2026-06-10");
    }

    // An interest charge of 25 on a basis of 1500 implies 20 %.
    struct Case {
        double stored_rate;
        bool alert;
    } cases[] = {{24.99, true}, {19.5, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored_rate);
        make_debt(c.stored_rate);
        Json charge = rec("2026-07-31", "Interest Charge on Purchases", 25);
        charge["running_balance"] = 1475.0;  // the basis is this balance plus the charge: 1500
        // A fresh FITID and description on each run keep the second charge from being a duplicate
        // of the first.
        charge["fitid"] = "INT" + std::to_string(++n);
        charge["description"] = "Interest Charge on Purchases " + std::to_string(n);
        Json out = commit({{"records", Json::array({charge})}, {"account_id", id}});
        EXPECT_EQ(out.contains("apr_alerts"), c.alert) << out.dump();
        if (c.alert) {
            Json a = out["apr_alerts"][0];
            // 25 / 1500 × 12 × 100 = 20.0. A stored 24.99 alerts and 19.5 does not, so the
            // tolerance lies between 0.5 and 4.99 points.
            EXPECT_EQ(a["implied_apr"], 20.0);
            EXPECT_EQ(a["stored_apr"], 24.99);
            EXPECT_EQ(a["interest_charge"], 25.0);
            EXPECT_EQ(a["basis_balance"], 1500.0);
            EXPECT_EQ(a["month"], "2026-07");
        }
    }
}

TEST(Import, EveryCorpusFileCommitsAndThenIsAllDuplicates) {
    const char* env = std::getenv("TILLHAVEN_CORPUS_DIR");
    // TILLHAVEN_CORPUS_DIR takes precedence when it is set and non-empty; without MANIFEST.tsv the
    // test is skipped.
    fs::path dir = env && *env ? fs::path(env) : fs::path(TILLHAVEN_CORPUS_DEFAULT);
    if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Files directly in the corpus root, the manifest among them, are not imported.
        if (!entry.is_regular_file() || entry.path().parent_path() == dir) continue;
        SCOPED_TRACE(entry.path().filename().string());
        Json records =
            preview_records(entry.path().filename().string(), test::read_file(entry.path()));
        // Files that preview to no records are not committed.
        if (records.empty()) continue;
        const std::int64_t id = account("Corpus " + entry.path().filename().string());
        Json first = commit({{"records", records}, {"account_id", id}});
        EXPECT_EQ(first["errors"], 0);
        Json second = commit({{"records", records}, {"account_id", id}});
        EXPECT_EQ(second["errors"], 0);
        EXPECT_EQ(second["created"], 0);
        // Every record of the second run is a duplicate, including those that were already
        // duplicates within the first run.
        EXPECT_EQ(second["duplicates"].get<int>(),
                  first["created"].get<int>() + first["duplicates"].get<int>());
    }
}
