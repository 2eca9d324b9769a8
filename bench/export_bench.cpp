// The data export of a large ledger to JSON and to CSV: seconds, file size and the growth of the
// process's peak resident memory (VmHWM, reset before each export), at 10,000 and at 100,000
// transactions. The baseline, measured in the same run, is one pass over the same rows through
// the same query and serializer without writing anything: the ratio is what writing the file
// costs on top of reading it. Memory must stay flat: the 100,000-row peak growth should be no
// larger than the 10,000-row one.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "core/database/database.h"
#include "core/ledger/transactions.h"
#include "server/export.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string date_of(long day) {
    char buf[11];
    std::time_t t = day * 86400;
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
    return buf;
}

void add_transactions(int from, int to) {
    db::SessionScope s;
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
        "cleared, memo, merchant, running_balance, source) "
        "VALUES (?, ?, ?, 'debit', 1, 1, 1, ?, ?, ?, 'qfx')");
    for (int i = from; i < to; ++i) {
        st.bind(1, date_of(17000 + i / 20))
            .bind(2, "POS PURCHASE, MERCHANT \"" + std::to_string(i % 500) + "\"")
            .bind(3, 1.0 + (i % 9000) / 100.0)
            .bind(4, i % 7 ? std::string() : "note " + std::to_string(i))
            .bind(5, "Merchant " + std::to_string(i % 300))
            .bind(6, 10000.0 - i / 10.0);
        st.run();
        st.reset();
    }
    s->commit();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double baseline_pass() {
    const auto start = Clock::now();
    db::SessionScope s;
    auto st = s->prepare(std::string("SELECT ") + ledger::TRANSACTION_COLUMNS +
                         ", NULL FROM transactions t LEFT JOIN accounts a ON a.id = t.account_id "
                         "LEFT JOIN categories c ON c.id = t.category_id "
                         "ORDER BY t.date DESC, t.id DESC");
    size_t n = 0;
    while (st.step()) n += ledger::serialize_transaction(st).size();
    if (n == 0) std::printf("no rows\n");
    return seconds_since(start);
}

void export_once(const char* format, int rows, double baseline) {
    httplib::Request raw;
    raw.method = "POST";
    raw.body = std::string(R"({"format": ")") + format + "\"}";
    raw.headers.emplace("Content-Type", "application/json");
    const server::Request req(raw, "/api/settings/export-to-file");

    const long rss_before = status_kb("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    server::Response r;
    {
        db::SessionScope s;
        r = server::export_to_file(req, *s);
    }
    const double secs = seconds_since(start);
    const long peak = status_kb("VmHWM");
    const Json data = Json::parse(r.body)["data"];
    const fs::path file = data["path"].get<std::string>();
    std::printf(
        "%s, %d transactions: %.3f s (%.2f x baseline), %.1f MB file, peak RSS %ld MB "
        "(+%ld kB over the %ld MB before)\n",
        format, rows, secs, secs / baseline, static_cast<double>(fs::file_size(file)) / 1e6,
        peak / 1024, peak - rss_before, rss_before / 1024);
    fs::remove(file);
}

void measure(int rows) {
    const double baseline = baseline_pass();
    std::printf("baseline, %d transactions read and serialized, nothing written: %.3f s\n", rows,
                baseline);
    export_once("json", rows, baseline);
    export_once("csv", rows, baseline);
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "tillhaven-export-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    setenv("TILLHAVEN_DATA_DIR", (dir / "data").c_str(), 1);
    db::use_default_database();
    db::init_db();
    {
        db::SessionScope s;
        s->prepare(
             "INSERT INTO accounts (name, type, is_active) VALUES ('Checking', 'checking', 1)")
            .run();
        db::put_setting(*s, "export_dir", (dir / "out").string());
        s->commit();
    }
    add_transactions(0, 10000);
    measure(10000);
    add_transactions(10000, 100000);
    measure(100000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
