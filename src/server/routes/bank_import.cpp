// Bank file import: the preview (parse, write nothing) and the commit (store what is new).
#include <httplib.h>

#include "bank_importer/categorizer.h"
#include "bank_importer/import_rules.h"
#include "bank_importer/parsers.h"
#include "common/encoding.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/ledger/bank_import.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

Response preview(const Request& req, db::Session&) {
    const auto* upload = req.file("file");
    if (!upload) return err("No file uploaded", 400);
    try {
        const std::string text = utf8_replace_invalid(upload->content);
        bank::ParseResult r = bank::detect_and_parse(
            text, upload->filename.empty() ? std::string("import.csv") : upload->filename);
        Json records = Json::array();
        for (const auto& rec : r.records) records.push_back(bank::to_json(rec));
        Json sample = Json::array();
        for (size_t i = 0; i < records.size() && i < 5; ++i) sample.push_back(records[i]);
        Json warnings = Json::array();
        for (size_t i = 0; i < r.warnings.size() && i < 10; ++i) warnings.push_back(r.warnings[i]);
        return ok({{"bank", r.bank},
                   {"records_count", records.size()},
                   {"category_summary", bank::get_category_summary(r.records)},
                   {"records", records},
                   {"sample_records", sample},
                   {"warnings", warnings}});
    } catch (const std::exception& e) {
        get_logger("tillhaven").error("Bank import preview failed", last_throw_trace());
        return err(std::string("Preview failed: ") + e.what(), 500);
    }
}

Response commit(const Request& req, db::Session& s) {
    Json body = req.json();
    if (!body.is_object()) body = Json::object();
    const Json records_value = body.value("records", Json::array());
    if (!records_value.is_array() || records_value.empty()) return err("no records to import", 400);

    // The account is settled before anything is written: a malformed id or a null name fails
    // the request as a whole.
    std::optional<std::int64_t> account_id;
    std::string account_name;
    if (body.contains("account_id") && truthy(body["account_id"])) {
        account_id = integer_value(body["account_id"]);
    } else {
        const Json name = body.value("account_name", Json("Imported"));
        if (!name.is_string()) throw std::invalid_argument("account_name must be a text");
        account_name = trim(name.get<std::string>());
    }
    std::vector<Json> records = bank::chronological_order(records_value.get<std::vector<Json>>());

    // Two imports into one account must not both miss each other's rows in the duplicate
    // test: the write transaction begins before the first read.
    s.begin_write();
    const std::int64_t id = account_id ? *account_id : ledger::import_account(s, account_name);
    ledger::ImportOutcome outcome = ledger::store_records(s, id, records);
    s.commit();

    ledger::DebtFollowUp debts = ledger::follow_linked_debts(s, id, outcome, records);
    Json data = {{"created", outcome.created},
                 {"duplicates", outcome.duplicates},
                 {"errors", outcome.errors}};
    if (!debts.apr_alerts.empty()) data["apr_alerts"] = debts.apr_alerts;
    if (!debts.balance_updates.empty()) data["balance_updates"] = debts.balance_updates;
    if (!debts.history_written.empty()) data["history_written"] = debts.history_written;
    return ok(data);
}

}  // namespace

void register_bank_import_routes(Router::Group g) {
    g.post("/preview", preview);
    g.post("/commit", commit, kRequireJson);
}

}  // namespace tillhaven::server
