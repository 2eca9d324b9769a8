// Parse + categorize throughput of the bank-file parsers on 100,000-row files with realistic
// card descriptions. Reported as rows per second. `parsers_bench --write csv|ofx|qif FILE` writes
// the generated file instead (bench/import_memory.sh imports it whole).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bank_importer/parsers.h"

using namespace tillhaven;

namespace {

// Small random numbers for the generated rows.
unsigned draw(std::minstd_rand& rng, unsigned n) {
    // Returns 0 to n - 1, so n must be at least 1; each generator seeds its own engine with a
    // fixed value, so a build writes the same files on every run.
    return static_cast<unsigned>(rng() % n);
}

// Rows per file; run() counts throughput from this figure, not from what the parse returns.
constexpr int kRows = 100000;

// Twelve entries, matching draw(rng, 12) in description() and ofx(); change them together.
const char* const kMerchants[] = {
    "KROGER #935 SPRINGFIELD IL",
    "SHELL OIL 57444851200 DUBLIN OH",
    "AMAZON MKTPL*2K4TX1AB0 AMZN.COM/BILL WA",
    "STARBUCKS STORE 08127 COLUMBUS OH",
    "SQ *BLUE DOOR BAKERY LIMA OH",
    "NETFLIX.COM 866-579-7172 CA",
    "TST* HOMETOWN PIZZA 555-123-4567",
    "WAL-MART #1234 LIMA OH",
    "JOE'S DINER 1200 MAIN ST LIMA OH",
    "CHICK-FIL-A #01234 LIMA OH",
    "HOME DEPOT #3802 LIMA OH",
    "PLANET FITNESS 800-555-0199 NH",
};
// The empty fourth wording leaves about one description in four without a bank prefix.
const char* const kWordings[] = {"Withdrawal POS #4021 ", "Withdrawal CHECK CARD TRAN ",
                                 "Recurring Withdrawal ", ""};
const char* const kMccs[] = {"5411", "5541", "5942", "5814", "5812", "4899", "7997", "5200"};

// Joins a random wording and merchant; with tail set it appends a date, a number from 100000 to
// 999999, a code from kMccs and a four-digit card number.
std::string description(std::minstd_rand& rng, bool tail) {
    std::string d = kWordings[draw(rng, 4)];
    d += kMerchants[draw(rng, 12)];
    if (tail) {
        char buf[64];
        // The tail is at most 36 characters, as in " Date 03/17/24 512345 5812 Card 0042", well
        // inside the 64-byte buffer.
        std::snprintf(buf, sizeof buf, " Date %02u/%02u/24 %u %s Card %04u", 1 + draw(rng, 12),
                      1 + draw(rng, 28), 100000 + draw(rng, 900000), kMccs[draw(rng, 8)],
                      draw(rng, 10000));
        d += buf;
    }
    return d;
}

// Built on the first call and kept for the process, so the timed iterations only parse and --write
// writes the same text that is timed.
const std::string& card_csv() {
    static const std::string text = [] {
        std::minstd_rand rng(1);
        std::string t =
            "Transaction Date,Transaction Type,Transaction Amount,Transaction Description,Memo,"
            "Running Balance\n";
        double balance = 5000;
        for (int i = 0; i < kRows; ++i) {
            // Amounts run from 0.00 to -199.99; the running balance starts at 5000.
            double amount = -static_cast<double>(draw(rng, 20000)) / 100.0;
            balance += amount;
            char line[256];
            std::snprintf(line, sizeof line, "%02u/%02u/2024,Withdrawal,%.2f,\"%s\",,%.2f\n",
                          1 + draw(rng, 12), 1 + draw(rng, 28), amount,
                          description(rng, draw(rng, 4) != 0).c_str(), balance);
            t += line;
        }
        return t;
    }();
    return text;
}

const std::string& ofx() {
    static const std::string text = [] {
        std::minstd_rand rng(2);
        std::string t =
            "OFXHEADER:100\nDATA:OFXSGML\n<OFX><SIGNONMSGSRSV1><SONRS><FI><ORG>Bank\n"
            "<BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n";
        for (int i = 0; i < kRows; ++i) {
            char block[512];
            // FITID is the row index, so every id is unique; amounts reach -299.99 and about half
            // the memos carry the tail.
            std::snprintf(block, sizeof block,
                          "<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>2024%02u%02u120000.000[-5:EST]\n"
                          "<TRNAMT>-%u.%02u\n<FITID>%d\n<NAME>%s\n<MEMO>%s\n</STMTTRN>\n",
                          1 + draw(rng, 12), 1 + draw(rng, 28), draw(rng, 300), draw(rng, 100), i,
                          kMerchants[draw(rng, 12)], description(rng, draw(rng, 2) == 0).c_str());
            t += block;
        }
        t += "</BANKTRANLIST><LEDGERBAL><BALAMT>1234.56<DTASOF>20241231</LEDGERBAL>\n"
             "</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
        return t;
    }();
    return text;
}

// Each record gives date, amount, payee, memo, cleared mark and category, ended by ^; two of the
// six labels are empty and one names a bracketed transfer account.
const std::string& qif() {
    static const std::string text = [] {
        std::minstd_rand rng(3);
        const char* labels[] = {
            "Food & Dining:Groceries", "Auto & Transport", "", "Shopping", "[Savings]", ""};
        std::string t = "!Type:Bank\n";
        for (int i = 0; i < kRows; ++i) {
            char rec[512];
            std::snprintf(rec, sizeof rec, "D%u/%u'24\nT-%u.%02u\nP%s\nMweekly\nC*\nL%s\n^\n",
                          1 + draw(rng, 12), 1 + draw(rng, 28), draw(rng, 2000), draw(rng, 100),
                          description(rng, false).c_str(), labels[draw(rng, 6)]);
            t += rec;
        }
        return t;
    }();
    return text;
}

void run(benchmark::State& state, const std::string& text) {
    size_t rows = 0;
    for (auto _ : state) {
        auto r = bank::detect_and_parse(text);
        rows = r.records.size();
        benchmark::DoNotOptimize(rows);
    }
    // Items come from kRows, so the records counter, taken from the last iteration, shows whether
    // every generated row came out as a record.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    state.counters["records"] = static_cast<double>(rows);
}

void BM_CardCsv(benchmark::State& s) {
    run(s, card_csv());
}
void BM_Ofx(benchmark::State& s) {
    run(s, ofx());
}
void BM_Qif(benchmark::State& s) {
    run(s, qif());
}

BENCHMARK(BM_CardCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ofx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Qif)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Only the exact form --write KIND FILE lands here; any kind but ofx or qif writes the card
    // CSV, and a failed open, write or close returns 1 without running a benchmark.
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        const std::string kind = argv[2];
        const std::string& text = kind == "ofx" ? ofx() : kind == "qif" ? qif() : card_csv();
        std::FILE* f = std::fopen(argv[3], "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
        return std::fclose(f) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
