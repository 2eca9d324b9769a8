// Debt rows read back from the database file: values a client stored in columns that take what
// was sent, and the forgiveness setting.
#include "core/debt/debts.h"

#include "database/db_fixture.h"

using namespace tillhaven;

using DebtStore = test::FreshDatabase;

// SQLite stores the text as sent, because a column's declared type does not refuse other values.
// The serializer must report each such value as null rather than reading it as a number or an id.
TEST_F(DebtStore, TextInANumericColumnReadsAsNotEntered) {
    db::init_db();
    db::SessionScope s;
    s->prepare(
         "INSERT INTO debt_accounts (name, current_balance, due_day, credit_limit, "
         "linked_account_id, is_active) VALUES ('Card', 'lots', '', 'none', 'x', 1)")
        .run();
    // The commit keeps the row; the load that follows reads it through the same session.
    s->commit();
    const Json j = debt::serialize_debt_account(debt::load_active_debts(*s).at(0), &*s);
    for (const char* key : {"current_balance", "due_day", "credit_limit", "linked_account_id"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(j[key].is_null()) << j[key];
    }
}

// Absent, malformed, and non-object JSON all read as an empty object. A stored object comes back
// exactly, including the mixed boolean and object values.
TEST_F(DebtStore, ForgivenessSettingReadsAsAnObject) {
    db::init_db();
    db::SessionScope s;
    struct Case {
        const char* stored;  // nullptr: no setting
        Json want;
    } cases[] = {
        {nullptr, Json::object()},
        {"not json", Json::object()},
        {"[1, 2]", Json::object()},
        {R"({"7": true, "9": {"enabled": true, "program": "ibr"}})",
         {{"7", true}, {"9", {{"enabled", true}, {"program", "ibr"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        // The setting persists from one case to the next, so the absent case must stay first,
        // before anything has been written.
        if (c.stored) db::put_setting(*s, "pslf_accounts_json", c.stored);
        EXPECT_EQ(debt::pslf_accounts(*s), c.want);
    }
}
