// The data export to a file through real HTTP: a small fixed ledger restored into service, its
// JSON and CSV compared byte for byte with the files beside this test, and the folder choice.
// TILLHAVEN_UPDATE_GOLDEN=1 rewrites the golden files from what the export writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/database/schema.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(__FILE__).parent_path() / "export_golden";

// Every table of the current schema, and rows that exercise the export's conversions: quoting,
// float forms, a value JSON cannot hold (an infinity), nulls, the order of dates and months, and
// a debt and a snapshot too damaged to read.
constexpr const char* kFixtureRows = R"sql(
INSERT INTO accounts (id, name, type, is_active) VALUES (1, 'Checking', 'checking', 1);
INSERT INTO categories (id, name, type, is_enabled) VALUES (1, 'Groceries', 'expense', 1);
INSERT INTO transactions (id, date, description, amount, type, category_id, account_id, cleared,
  memo, merchant, posted_date, running_balance, mcc, card_last4, source, check_number) VALUES
  (1, '2026-03-01', 'KROGER #123, EAST', 82.17, 'debit', 1, 1, 1, 'said "hi"', 'Kroger',
   '2026-03-02', 1500.0, '5411', '4242', 'csv', ''),
  (2, '2026-03-02', 'PAYROLL' || char(13) || char(10) || 'ACME', 2500, 'credit', NULL, 1, 0, NULL,
   '', NULL, 1e16, '', '', '', '1001'),
  (3, '2026-02-15', 'Café ☕', 0.1, 'debit', 1, 1, 1, '', '', NULL, 1234567890123456.0, '', '',
   'qfx', ''),
  (4, '2026-03-01', 'Refund', 12.5, 'credit', 1, 1, 1, '', '', NULL, 9e999, '', '', 'manual', ''),
  (5, '2026-03-01', 'Lost account', 0.0001, 'debit', 99, 42, NULL, '', '', NULL, 0.00001, '', '',
   '', '');
INSERT INTO budget_items (id, name, category, amount, type, sort_order, is_active) VALUES
  (1, 'Rent', 'Housing', 1400, 'expense', 1, 1),
  (2, 'Salary', '', 5000.5, 'income', 1, 1),
  (3, 'Old gym', 'Fitness', 40, 'expense', 2, 0),
  (4, 'Gifts', NULL, NULL, 'expense', 3, 1);
INSERT INTO debt_accounts (id, name, begin_balance, current_balance, start_date, interest_rate,
  minimum_payment, due_day, is_active, credit_limit, interest_rate_source, minimum_payment_source,
  debt_type) VALUES
  (1, 'Visa, "gold"', 5000, 4200.25, '2025-01-15', 22.99, 120, 12, 1, 10000, 'statement',
   'manual', 'credit'),
  (2, 'Paid car', 9000, 0, '2020-01-01', 4.5, 300, 1, 0, NULL, NULL, NULL, 'auto'),
  (3, 'Damaged', 100, 100, 'garbage', NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL);
INSERT INTO net_worth_snapshots (id, snapshot_date, net_worth, assets, liabilities) VALUES
  (1, '2026-02', 15000.5, 20000, 4999.5),
  (2, '2026-01', 14000, 19000.25, 5000.25),
  (3, '2026-03', 0, 'lots', 0);
INSERT INTO app_settings ("key", value) VALUES ('monthly_budget', '1500.0'),
  ('api_key', 'sk-secret'), ('app_snapshot', '{"big": true}'), ('debt_method', 'snowball'),
  ('note', 'a, "quoted"' || char(10) || 'line');
)sql";

void make_fixture(const fs::path& file) {
    fs::remove(file);
    db::Connection c(file.string(), 1000);
    for (const auto& t : db::all_tables()) {
        c.exec(std::string(t.create_sql));
        for (auto index : t.index_sql) c.exec(std::string(index));
    }
    c.exec(kFixtureRows);
}

void put(const std::string& key, const std::string& value) {
    db::SessionScope s;
    db::put_setting(*s, key, value);
    s->commit();
}

test::Answer export_as(const std::string& body, const std::string& type = "application/json") {
    return live().send("POST", "/api/settings/export-to-file", body, type);
}

// HOME pointed at a folder of the test's own for the test's duration; a Downloads folder made
// there by an export is never the real one.
class ScopedHome {
  public:
    ScopedHome() : home_(test::make_temp_dir("tillhaven-export-home")) {
        const char* old = std::getenv("HOME");
        saved_ = old ? old : "";
        setenv("HOME", home_.c_str(), 1);
    }
    ~ScopedHome() {
        setenv("HOME", saved_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    const fs::path& path() const { return home_; }

  private:
    fs::path home_;
    std::string saved_;
};

// The fixed ledger in service for one test, the previous database put back afterwards.
class ExportFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        live().post_json("/api/backup/location", {{"path", ""}});
        auto saved = live().post_json("/api/backup/create", Json::object());
        ASSERT_EQ(saved.status, 200) << saved.body;
        previous_ = saved.json()["data"]["filename"];
        make_fixture(db::DATA_DIR() / "backups" / "export_fixture.db");
        auto a = live().post_json("/api/backup/restore", {{"filename", "export_fixture.db"}});
        ASSERT_EQ(a.status, 200) << a.body;
        // Only the fixture's settings: the migration's own bookkeeping would tie the golden files
        // to the schema version.
        db::SessionScope s;
        s->prepare(
             "DELETE FROM app_settings WHERE \"key\" NOT IN ('monthly_budget', 'api_key', "
             "'app_snapshot', 'debt_method', 'note')")
            .run();
        s->commit();
    }
    void TearDown() override {
        clock::set_fixed_now(std::nullopt);
        if (!previous_.empty()) {
            EXPECT_EQ(live().post_json("/api/backup/restore", {{"filename", previous_}}).status,
                      200);
        }
        std::error_code ec;
        fs::remove(db::DATA_DIR() / "backups" / "export_fixture.db", ec);
        if (!previous_.empty()) fs::remove(db::DATA_DIR() / "backups" / previous_, ec);
    }

    std::string previous_;
};

void expect_golden(const fs::path& written, const std::string& golden_name) {
    const std::string text = test::read_file(written);
    const fs::path golden = kGolden / golden_name;
    if (const char* update = std::getenv("TILLHAVEN_UPDATE_GOLDEN"); update && *update == '1')
        test::write_file(golden, text);
    EXPECT_EQ(text, test::read_file(golden)) << "golden file " << golden;
}

}  // namespace

TEST_F(ExportFixture, JsonAndCsvMatchTheGoldenFilesAndCreateDownloads) {
    ScopedHome home;
    ASSERT_TRUE(clock::set_fixed_now("2026-03-14T09:26:53"));
    const fs::path downloads = home.path() / "Downloads";
    ASSERT_FALSE(fs::exists(downloads));

    const std::string warning =
        "2 record(s) could not be exported and were skipped — check the app log for details.";
    struct Case {
        std::string body, filename, golden;
    } cases[] = {
        {"", "tillhaven_export_20260314_092653.json", "export.json"},
        {R"({"format": "CSV"})", "tillhaven_export_20260314_092653.csv", "export.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        auto a = export_as(c.body);
        ASSERT_EQ(a.status, 200) << a.body;
        const Json expected = {{"ok", true},
                               {"data",
                                {{"saved", true},
                                 {"path", (downloads / c.filename).string()},
                                 {"filename", c.filename},
                                 {"skipped", 2},
                                 {"warning", warning}}}};
        EXPECT_EQ(a.json(), expected);
        expect_golden(downloads / c.filename, c.golden);
        struct stat st {};
        ASSERT_EQ(::stat((downloads / c.filename).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Nothing but the two exports: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);

    const std::string log = test::read_file(db::DATA_DIR() / "tillhaven.log");
    for (const char* line :
         {"WARNING tillhaven: export: skipped debt account id=3 (malformed stored start_date: "
          "garbage)",
          "WARNING tillhaven: export: skipped net worth snapshot id=3 (stored assets is not a "
          "number: lots)",
          "WARNING tillhaven: export: completed with skipped records — transactions=0 debts=1 "
          "net_worth=1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ExportFixture, FormatIsCheckedBeforeAnythingIsWritten) {
    ScopedHome home;
    for (const char* body : {R"({"format": "xml"})", R"({"format": 5})", R"({"format": " csv"})"}) {
        SCOPED_TRACE(body);
        auto a = export_as(body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, R"({"ok":false,"error":"format must be \"json\" or \"csv\""})");
    }
    EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
    // A body that is not JSON by its media type is not read: the default format.
    auto a = export_as(R"({"format": "xml"})", "text/plain");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.json()["data"]["filename"].get<std::string>().ends_with(".json"));
}

TEST_F(ExportFixture, ExportFolderSettingAndItsFallbacks) {
    ScopedHome home;
    const fs::path custom = home.path() / "mine" / "exports";
    struct Case {
        std::string export_dir;
        fs::path folder;
    } cases[] = {
        {"  " + custom.string() + "  ", custom},  // trimmed, created with its parents
        {(home.path() / "a-file").string(), home.path() / "Downloads"},  // not a folder
    };
    test::write_file(home.path() / "a-file", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.export_dir);
        put("export_dir", c.export_dir);
        auto a = export_as(R"({"format": "csv"})");
        ASSERT_EQ(a.status, 200) << a.body;
        const fs::path written = a.json()["data"]["path"].get<std::string>();
        EXPECT_EQ(written.parent_path(), c.folder);
        EXPECT_TRUE(fs::is_regular_file(written));
    }
    EXPECT_NE(test::read_file(db::DATA_DIR() / "tillhaven.log")
                  .find("custom export dir " + (home.path() / "a-file").string() +
                        " not writable - falling back to Downloads"),
              std::string::npos);

    // No usable home: the data directory's "exports".
    put("export_dir", "");
    setenv("HOME", (home.path() / "a-file").c_str(), 1);
    auto a = export_as("{}");
    ASSERT_EQ(a.status, 200) << a.body;
    const fs::path written = a.json()["data"]["path"].get<std::string>();
    EXPECT_EQ(written.parent_path(), db::DATA_DIR() / "exports");
    fs::remove(written);
}

TEST_F(ExportFixture, AFailedWriteAnswers500AndLeavesNoTemporaryFile) {
    ScopedHome home;
    ASSERT_TRUE(clock::set_fixed_now("2026-03-14T09:26:53"));
    // The final name taken by a folder that is not empty: the rename into place fails.
    const fs::path folder = home.path() / "out";
    test::write_file(folder / "tillhaven_export_20260314_092653.csv" / "keep.txt", "x");
    put("export_dir", folder.string());
    auto a = export_as(R"({"format": "csv"})");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.json()["error"].get<std::string>().starts_with("Export failed: ")) << a.body;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(folder / "tillhaven_export_20260314_092653.csv" / "keep.txt"));
}
