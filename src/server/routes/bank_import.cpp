// Bank file import: the preview (parse, write nothing) and the commit (store what is new).
#include <httplib.h>

#include <algorithm>

#include "bank_importer/categorizer.h"
#include "bank_importer/import_rules.h"
#include "bank_importer/parsers.h"
#include "common/encoding.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/debt/import_follow_up.h"
#include "core/ledger/bank_import.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// Far above any real bank export; a file this large is a mistake, not a statement.
constexpr size_t kMaxBankFileBytes = 64u << 20;
// Requests whose working memory is worth handing back to the system when they end.
constexpr size_t kLargeRequestBytes = 1u << 20;

// The preview's answer, written as text record by record as the parser makes them: neither the
// records nor a document of them are ever held whole. The records come before their count and
// summary, which are known only at the end.
std::string preview_body(const std::string& content, const std::string& filename) {
    // Text read the way the Downloads watcher reads it, so a file gives the same letters whether
    // it is dropped on the page or queued: banks still write Windows-1252 ("CAF\xC9"), and
    // replacing its accented letters would store damaged descriptions.
    std::string decoded;
    std::string_view text = content;
    if (!is_valid_utf8(content)) {
        decoded = decode_utf8_or_cp1252(content).text;
        text = decoded;
    }
    struct Writer final : bank::RecordSink {
        JsonWriter w;
        size_t count = 0;
        Json summary = Json::object();
        std::vector<bank::ParsedRecord> samples;
        void bank(const std::string& name) override {
            w.begin_object().key("ok").value(true).key("data").begin_object();
            w.key("bank").value(name);
            w.key("records").begin_array();
        }
        void record(bank::ParsedRecord&& rec) override {
            bank::write_json(w, rec);
            ++count;
            bank::count_category(summary, rec);
            if (samples.size() < 5) samples.push_back(std::move(rec));
        }
    } out;
    // An answer is a few times its file's size. Room for it at once, so it is not copied as it
    // grows (pages it does not use are never touched); bounded, since a binary upload's text is
    // up to three times the upload and holds no records at all.
    out.w.reserve(256 + std::min<size_t>(4 * content.size(), size_t{128} << 20));
    bank::ParseResult r =
        bank::detect_and_parse(text, filename.empty() ? std::string("import.csv") : filename, out);
    std::string().swap(decoded);

    JsonWriter& w = out.w;
    w.end_array();
    w.key("records_count").value(out.count);
    w.key("category_summary").value(out.summary);
    w.key("sample_records").begin_array();
    for (const auto& rec : out.samples) bank::write_json(w, rec);
    w.end_array();
    w.key("warnings").begin_array();
    for (size_t i = 0; i < r.warnings.size() && i < 10; ++i) w.value(r.warnings[i]);
    w.end_array();
    w.end_object().end_object();
    return w.take();
}

Response too_large() {
    return err("That file is too large to import (limit 64 MB)", 413);
}

Response preview(const Request& req, db::Session&) {
    const auto* upload = req.file("file");
    if (!upload) return err("No file uploaded", 400);
    if (upload->content.size() > kMaxBankFileBytes) return too_large();
    Response out;
    try {
        out.body = preview_body(upload->content, upload->filename);
    } catch (const std::exception& e) {
        get_logger("tillhaven").error("Bank import preview failed", last_throw_trace());
        out = err(std::string("Preview failed: ") + e.what(), 500);
    }
    if (upload->content.size() >= kLargeRequestBytes) release_freed_memory();
    return out;
}

struct CommitRequest {
    std::vector<Json> records;
    std::optional<std::int64_t> account_id;
    std::string account_name;
};

// The body's records are moved out of the parsed document, never copied: a large import's
// records are most of the request's memory.
std::optional<CommitRequest> read_commit(const Request& req) {
    Json body = req.json();
    if (!body.is_object()) body = Json::object();
    auto records = body.find("records");
    if (records == body.end() || !records->is_array() || records->empty()) return std::nullopt;
    CommitRequest c;
    c.records = std::move(records->get_ref<Json::array_t&>());

    // The account is settled before anything is written: a malformed id or a null name fails
    // the request as a whole.
    if (body.contains("account_id") && truthy(body["account_id"])) {
        c.account_id = integer_value(body["account_id"]);
    } else {
        const Json name = body.value("account_name", Json("Imported"));
        if (!name.is_string()) throw std::invalid_argument("account_name must be a text");
        c.account_name = trim(name.get<std::string>());
    }
    return c;
}

Json commit_answer(db::Session& s, CommitRequest& c) {
    const std::vector<Json> records = bank::chronological_order(std::move(c.records));
    const std::vector<ledger::ImportRecord> read = ledger::read_import_records(records);

    // Two imports into one account must not both miss each other's rows in the duplicate
    // test: the write transaction begins before the first read. Everything that needs no
    // database was done above, so other writers wait only for lookups and inserts.
    s.begin_write();
    const std::int64_t id =
        c.account_id ? *c.account_id : ledger::import_account(s, c.account_name);
    ledger::ImportOutcome outcome = ledger::store_records(s, id, read);
    s.commit();

    debt::DebtFollowUp debts = debt::follow_linked_debts(s, id, outcome, records);
    Json data = {{"created", outcome.created},
                 {"duplicates", outcome.duplicates},
                 {"errors", outcome.errors}};
    if (!debts.apr_alerts.empty()) data["apr_alerts"] = debts.apr_alerts;
    if (!debts.balance_updates.empty()) data["balance_updates"] = debts.balance_updates;
    if (!debts.history_written.empty()) data["history_written"] = debts.history_written;
    return data;
}

Response commit(const Request& req, db::Session& s) {
    Json data;
    {
        std::optional<CommitRequest> c = read_commit(req);
        if (!c) return err("no records to import", 400);
        data = commit_answer(s, *c);
    }
    if (req.body().size() >= kLargeRequestBytes) release_freed_memory();
    return ok(data);
}

}  // namespace

void register_bank_import_routes(Router::Group g) {
    g.post("/preview", preview);
    g.post("/commit", commit, kRequireJson);
}

}  // namespace tillhaven::server
