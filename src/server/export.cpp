/*
 * Writes the household export for the export endpoint. Records are read from the database one at a
 * time and streamed through a JSON writer or a CSV writer into an ExportFile. The ExportFile holds
 * a private temporary file and renames it to the final name only once it is closed and synced. A
 * transaction, active debt account or net worth snapshot that fails to serialize is counted in
 * Skipped and logged, and the export goes on; the tally goes into the response. Any other failure
 * throws out of the writer, the ExportFile destructor removes the temporary file, and the request
 * answers 500.
 */
#include "server/export.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/clock.h"
#include "common/encoding.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/budget/budget.h"
#include "core/database/database.h"
#include "core/debt/debts.h"
#include "core/ledger/transactions.h"
#include "server/backup.h"

namespace tillhaven::server {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    return get_logger("tillhaven");
}

using Columns = std::span<const char* const>;

// These set the column order of the CSV transactions section. A column missing from a record
// becomes an empty field, and record keys not named here are left out of the CSV.
constexpr const char* kTransactionColumns[] = {"id",
                                               "account_id",
                                               "account",
                                               "category_id",
                                               "category",
                                               "date",
                                               "description",
                                               "amount",
                                               "type",
                                               "cleared",
                                               "memo",
                                               "merchant",
                                               "posted_date",
                                               "running_balance",
                                               "mcc",
                                               "card_last4",
                                               "source",
                                               "check_number",
                                               "linked_debt_entry_id"};
constexpr const char* kDebtColumns[] = {"id",
                                        "name",
                                        "begin_balance",
                                        "current_balance",
                                        "calculated_balance",
                                        "balance_basis",
                                        "linked_txn_count",
                                        "linked_account_id",
                                        "linked_account_name",
                                        "debt_type",
                                        "start_date",
                                        "end_date",
                                        "interest_rate",
                                        "minimum_payment",
                                        "due_day",
                                        "credit_limit",
                                        "is_active",
                                        "paid_off_at",
                                        "interest_rate_source",
                                        "minimum_payment_source",
                                        "statement_as_of"};
constexpr const char* kNetWorthColumns[] = {"date", "assets", "liabilities", "net_worth"};

// When buffered CSV text reaches 64 KiB, CsvWriter hands it to the file. A row is never split, so
// one write can be somewhat larger than this.
constexpr size_t kChunk = 1 << 16;

// Records left out because they could not be read, per kind.
struct Skipped {
    int transactions = 0, debts = 0, net_worth = 0;
    int total() const { return transactions + debts + net_worth; }
};

// JSON has no infinities or NaN: such a number is written as its text rather than lost as null.
void hold_in_json(Json& record) {
    // Only the record's top-level values are visited.
    for (auto& [key, v] : record.items()) {
        if (v.is_number_float() && !std::isfinite(v.get<double>()))
            v = python_float_text(v.get<double>());
    }
}

// ---- reading, one record at a time ----------------------------------------------------------

template <class Emit>
void each_transaction(db::Session& s, Skipped& skipped, Emit&& emit) {
    // Made without a linked debt entry: the export is the ledger's own data.
    auto st = s.prepare(std::string("SELECT ") + ledger::TRANSACTION_COLUMNS +
                        ", NULL FROM transactions t LEFT JOIN accounts a ON a.id = t.account_id "
                        "LEFT JOIN categories c ON c.id = t.category_id "
                        "ORDER BY t.date DESC, t.id DESC");
    // A row that serialize_transaction rejects is counted, logged by its id column and passed
    // over. A throw from step() itself is not caught here.
    while (st.step()) {
        Json record;
        try {
            record = ledger::serialize_transaction(st);
        } catch (const std::exception& e) {
            ++skipped.transactions;
            log().warning(
                strfmt("export: skipped transaction id=%s (%s)", st.col_text(0).c_str(), e.what()));
            continue;
        }
        // emit runs outside the try, so a failure writing the file aborts the export instead of
        // being counted as a bad record.
        emit(record);
    }
}

template <class Emit>
void each_debt(db::Session& s, Skipped& skipped, Emit&& emit) {
    // Only what load_active_debts returns is exported. A debt whose serialization throws is
    // counted and skipped, as a bad transaction is.
    for (const auto& d : debt::load_active_debts(s)) {
        Json record;
        try {
            record = debt::serialize_debt_account(d, &s);
        } catch (const std::exception& e) {
            ++skipped.debts;
            log().warning(strfmt("export: skipped debt account id=%lld (%s)",
                                 static_cast<long long>(d.id), e.what()));
            continue;
        }
        emit(record);
    }
}

// A figure column of a snapshot: a number or null. Text there (SQLite keeps what does not read as
// a number) marks a damaged row.
Json snapshot_figure(const db::Statement& st, int i, const char* column) {
    // For example, a stored assets of "abc" has type TEXT and throws, so that whole snapshot is
    // skipped. An integer, real or NULL passes through col_json.
    const int type = sqlite3_column_type(st.handle(), i);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB)
        throw std::runtime_error(std::string("stored ") + column +
                                 " is not a number: " + st.col_text(i));
    return st.col_json(i);
}

template <class Emit>
void each_net_worth_snapshot(db::Session& s, Skipped& skipped, Emit&& emit) {
    auto st = s.prepare(
        "SELECT id, snapshot_date, assets, liabilities, net_worth FROM net_worth_snapshots "
        "ORDER BY snapshot_date, id");
    // Snapshots come oldest first, while transactions come newest first.
    while (st.step()) {
        Json record;
        try {
            record = {{"date", st.col_json(1)},
                      {"assets", snapshot_figure(st, 2, "assets")},
                      {"liabilities", snapshot_figure(st, 3, "liabilities")},
                      {"net_worth", snapshot_figure(st, 4, "net_worth")}};
        } catch (const std::exception& e) {
            ++skipped.net_worth;
            log().warning(strfmt("export: skipped net worth snapshot id=%s (%s)",
                                 st.col_text(0).c_str(), e.what()));
            continue;
        }
        emit(record);
    }
}

// ---- the file -----------------------------------------------------------------------------

std::atomic<unsigned> g_temp_counter{0};

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

// The export being written: a private temporary file in the export folder whose name no one takes
// for an export, renamed to the final name once complete and synced; removed on any failure.
class ExportFile {
  public:
    // Tries .tillhaven_export_<pid>_<n>.tmp names until create_private_file makes one that did not
    // exist. The pid keeps processes apart and the atomic counter keeps concurrent exports in this
    // process apart: pid 4120 tries _4120_1, then _4120_2 if that one was taken.
    ExportFile(const fs::path& folder, const std::string& filename)
        : folder_(folder), final_(folder / filename) {
        do {
            temporary_ = folder / strfmt(".tillhaven_export_%ld_%u.tmp",
                                         static_cast<long>(::getpid()), ++g_temp_counter);
        } while (!create_private_file(temporary_));
        // The file already exists with mode 0600, so it is opened without O_CREAT. A failed open
        // removes the file before throwing, because the destructor does not run when a constructor
        // throws.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            remove_temporary();
            throw_errno("open " + temporary_.filename().string(), err);
        }
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    // An unpublished file means the export failed or was abandoned, so its partial temporary is
    // removed. A published file is left under its final name.
    ~ExportFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!published_) remove_temporary();
    }

    // ::write may accept fewer bytes than asked. The loop resumes after what was written and
    // retries on EINTR.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_errno("write " + final_.filename().string(), errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    fs::path publish() {
        // Closing before the sync and rename lets a deferred write error surface while the file is
        // still only temporary. fd_ is cleared first so the destructor never closes it a second
        // time.
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) throw_errno("close " + final_.filename().string(), errno);
        sync_file(temporary_);
        // The rename comes only after the data is synced, so the final name never shows an
        // incomplete file. An existing file with the final name is replaced.
        fs::rename(temporary_, final_);
        // This is set before the folder sync: the temporary name no longer exists, and a later
        // failure must not make the destructor treat the export as unpublished.
        published_ = true;
        sync_folder(folder_);
        return final_;
    }

  private:
    void remove_temporary() {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }

    fs::path folder_, final_, temporary_;
    int fd_ = -1;
    bool published_ = false;
};

// ---- JSON ---------------------------------------------------------------------------------

void write_json(ExportFile& file, db::Session& s, const std::string& exported_at,
                Skipped& skipped) {
    // JsonWriter indents by 2 and hands its output to the file through this callback, so the
    // document is never held whole in memory.
    JsonWriter w(2, [&file](std::string_view chunk) { file.write(chunk); });
    // Every record goes through hold_in_json before it is written, budget lines included. Settings
    // go straight to the writer.
    auto record = [&w](Json& r) {
        hold_in_json(r);
        w.value(r);
    };
    w.begin_object();
    w.key("exported_at").value(exported_at);
    w.key("transactions").begin_array();
    each_transaction(s, skipped, record);
    w.end_array();
    w.key("budget").begin_array();
    // Budget lines are built here, without a serializer that could fail. A missing amount becomes
    // null, and nothing here is counted in Skipped.
    for (const auto& item : budget::load_active_budget_items(s)) {
        Json line = {{"type", item.type},
                     {"name", item.name},
                     {"amount", item.amount ? Json(*item.amount) : Json()}};
        record(line);
    }
    w.end_array();
    w.key("debt_accounts").begin_array();
    each_debt(s, skipped, record);
    w.end_array();
    w.key("net_worth").begin_array();
    each_net_worth_snapshot(s, skipped, record);
    w.end_array();
    w.key("settings").begin_object();
    // Settings are written as one object keyed by their key, in id order, leaving out api_key and
    // app_snapshot.
    auto st = s.prepare(
        "SELECT \"key\", value FROM app_settings WHERE \"key\" NOT IN ('api_key', "
        "'app_snapshot') ORDER BY id");
    while (st.step()) w.key(st.col_text(0)).value(st.col_json(1));
    w.end_object();
    w.end_object();
    // flush writes whatever the writer still buffers; without it the file could end short.
    w.flush();
}

// ---- CSV ----------------------------------------------------------------------------------

// Comma-separated rows ending in CR LF; a field is quoted only when it holds a comma, a quote or a
// line break, its quotes doubled. Null is an empty field, booleans True and False.
class CsvWriter {
  public:
    explicit CsvWriter(ExportFile& file) : file_(file) {}

    void title(std::string_view text) {
        field(text);
        end_row();
    }
    void header(Columns columns) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) out_ += ',';
            field(columns[i]);
        }
        end_row();
    }
    // A key missing from the record gives an empty field, the same as null, so every row has as
    // many fields as the header.
    void record(const Json& r, Columns columns) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) out_ += ',';
            auto it = r.find(columns[i]);
            if (it != r.end()) cell(*it);
        }
        end_row();
    }
    // An empty buffer still gets CR LF. This is how write_csv puts a blank row between sections.
    void end_row() {
        out_ += "\r\n";
        if (out_.size() >= kChunk) flush();
    }
    void flush() {
        file_.write(out_);
        out_.clear();
    }

  private:
    // For example, 3 gives 3, true gives True, a float goes through python_float_text, and an
    // array or object gives its JSON dump, quoted when it holds a comma.
    void cell(const Json& v) {
        switch (v.type()) {
            case Json::value_t::null:
                return;
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "True" : "False";
                return;
            case Json::value_t::number_integer:
                out_ += std::to_string(v.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                out_ += std::to_string(v.get<std::uint64_t>());
                return;
            case Json::value_t::number_float:
                out_ += python_float_text(v.get<double>());
                return;
            case Json::value_t::string: {
                const auto& text = v.get_ref<const std::string&>();
                // Text that is not valid UTF-8 goes through utf8_replace_invalid before it is
                // written.
                if (is_valid_utf8(text))
                    field(text);
                else
                    field(utf8_replace_invalid(text));
                return;
            }
            default:
                field(dump_json(v));
        }
    }
    void field(std::string_view text) {
        // For example, Groceries is written bare, while say "hi", ok becomes "say ""hi"", ok".
        if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_ += text;
            return;
        }
        out_ += '"';
        for (char c : text) {
            if (c == '"') out_ += '"';
            out_ += c;
        }
        out_ += '"';
    }

    ExportFile& file_;
    std::string out_;
};

// There are three sections, each a title row, a header row and its records, with a blank row
// between sections.
void write_csv(ExportFile& file, db::Session& s, Skipped& skipped) {
    CsvWriter csv(file);
    csv.title("--- TRANSACTIONS ---");
    // The transactions header is written only before the first record, so an empty ledger gives
    // the title with no header. The debt and net worth sections always get their header.
    bool header = false;
    each_transaction(s, skipped, [&](const Json& r) {
        if (!header) csv.header(kTransactionColumns);
        header = true;
        csv.record(r, kTransactionColumns);
    });
    csv.end_row();
    csv.title("--- DEBT ACCOUNTS ---");
    csv.header(kDebtColumns);
    each_debt(s, skipped, [&](const Json& r) { csv.record(r, kDebtColumns); });
    csv.end_row();
    csv.title("--- NET WORTH HISTORY ---");
    csv.header(kNetWorthColumns);
    each_net_worth_snapshot(s, skipped, [&](const Json& r) { csv.record(r, kNetWorthColumns); });
    // The last partial chunk is written here; end_row only flushes once the buffer reaches kChunk.
    csv.flush();
}

// Uses HOME when it is set and not empty, else the password-database entry for the real user id.
// Gives an empty path when neither has one.
fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return {};
}

}  // namespace

fs::path export_folder(db::Session& s) {
    // The custom folder is made absolute, so the path reported in the response does not depend on
    // the working directory.
    if (auto custom = custom_folder(
            s, "export_dir", "custom export dir %s not writable - falling back to Downloads"))
        return fs::absolute(*custom);
    if (const fs::path home = home_folder(); !home.empty()) {
        std::error_code ec;
        const fs::path downloads = home / "Downloads";
        // A failure to create Downloads is quiet and falls through. Creating the exports folder
        // below throws instead, and export_to_file turns that into a 500.
        fs::create_directories(downloads, ec);
        if (!ec) return fs::absolute(downloads);
    }
    const fs::path exports = fs::absolute(db::DATA_DIR() / "exports");
    fs::create_directories(exports);
    return exports;
}

Response export_to_file(const Request& req, db::Session& s) {
    std::string format = "json";
    // A value that truthy accepts sets the format: a string is lowercased, and any other value
    // becomes empty and is refused below. An absent or falsy value keeps JSON. For example, "CSV"
    // gives csv, and a truthy number gives a 400.
    if (auto body = req.json_if_sent(); body && body->is_object()) {
        auto it = body->find("format");
        if (it != body->end() && truthy(*it))
            format = it->is_string() ? to_lower(it->get<std::string>()) : std::string();
    }
    if (format != "json" && format != "csv") return err(R"(format must be "json" or "csv")", 400);

    // One instant feeds both the filename (local time) and exported_at (UTC), so the two agree.
    const clock::TimePoint now = clock::now();
    const std::string filename =
        "tillhaven_export_" + format_file_stamp(clock::to_local(now)) + "." + format;
    Skipped skipped;
    fs::path path;
    try {
        // export_folder runs inside the try, so a folder that cannot be made answers 500 like a
        // write failure. On any throw, the ExportFile destructor removes the temporary file.
        ExportFile file(export_folder(s), filename);
        if (format == "json")
            write_json(file, s, format_iso_datetime(clock::to_utc(now)), skipped);
        else
            write_csv(file, s, skipped);
        path = file.publish();
    } catch (const std::exception& e) {
        log().exception("export: writing the file failed", e.what(), last_throw_trace());
        return err(std::string("Export failed: ") + e.what(), 500);
    }
    // Skipped records do not fail the export. They are logged as one summary and reported to the
    // client as a count and a warning.
    if (skipped.total() > 0)
        log().warning(
            strfmt("export: completed with skipped records — transactions=%d debts=%d net_worth=%d",
                   skipped.transactions, skipped.debts, skipped.net_worth));

    Json data = {{"saved", true}, {"path", path.string()}, {"filename", filename}};
    if (skipped.total() > 0) {
        data["skipped"] = skipped.total();
        data["warning"] = std::to_string(skipped.total()) +
                          " record(s) could not be exported and were skipped — check the app log "
                          "for details.";
    }
    return ok(data);
}

}  // namespace tillhaven::server
