// Format detection and the CSV readers, as tables of small files.
#include <gtest/gtest.h>

#include <cstdio>

#include "bank_importer/parsers.h"
#include "common/json_writer.h"

using namespace tillhaven;
using namespace tillhaven::bank;

namespace {

// Joins warnings with " | " so a whole list compares as one string; an empty list gives "".
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

}  // namespace

TEST(BankDates, FormsInOrder) {
    // _parse_date years: two-digit years below 69 land in the 2000s and 69 and up in the 1900s
    // (1/2/68 → 2068, 1/2/69 → 1969). A first field above 12 reads day-first. Impossible dates,
    // trailing times and undivided digits give nullopt.
    struct Case {
        const char* text;
        std::optional<std::string> iso;
    } cases[] = {
        {"12/31/24", "2024-12-31"},   {"1/2/69", "1969-01-02"},
        {"1/2/68", "2068-01-02"},     {"25/12/2024", "2024-12-25"},
        {"2024/01/05", "2024-01-05"}, {"2024-1-5", "2024-01-05"},
        {"03/04/2025", "2025-03-04"}, {" 3/4/2025 ", "2025-03-04"},
        {"02/30/2024", std::nullopt}, {"2024-01-05 10:00", std::nullopt},
        {"", std::nullopt},           {"13/13/2024", std::nullopt},
        {"1/ 5/2024", "2024-01-05"},  {"20240105", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_parse_date(c.text), c.iso);
    }
}

TEST(BankAmounts, FormsAndSigns) {
    // _parse_amount accepts currency signs, thousands commas, a leading sign and parentheses for
    // negatives. A trailing minus, exponents, nan and blank text give nullopt. Parentheses around
    // an already negative number turn it positive: (-5) → 5.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"(1,234.56)", -1234.56},
        {"$45", 45.0},
        {"45.00-", std::nullopt},
        {"-$7,971.39", -7971.39},
        {"+$327.49", 327.49},
        {"  ", std::nullopt},
        {"($)", std::nullopt},
        {"1e5", std::nullopt},
        {"nan", std::nullopt},
        {".5", 0.5},
        {"(-5)", 5.0},
        {"12.", 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_parse_amount(c.text), c.value);
    }
}

TEST(CsvReader, QuotesAndLineBreaks) {
    // A row ends at \r\n, \n or a lone \r. Commas and line breaks inside quotes stay in the cell,
    // a doubled quote reads as one, and a quote left open at the end still yields its cell.
    auto rows = read_csv("a,\"b,1\",\"say \"\"hi\"\"\"\r\n\"multi\nline\",x\rlast,\"open");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (CsvRow{"a", "b,1", "say \"hi\""}));
    EXPECT_EQ(rows[1], (CsvRow{"multi\nline", "x"}));
    EXPECT_EQ(rows[2], (CsvRow{"last", "open"}));
}

TEST(CsvReader, RowsOfChangingWidth) {
    // Cells are written over from row to row: nothing of a longer row may show in a later one.
    auto rows = read_csv("a long first cell,b,c\nx\n\n\"y\",z\n,\n");
    // The blank line is a row with no cells, while a lone comma gives two empty cells.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (CsvRow{"a long first cell", "b", "c"}));
    EXPECT_EQ(rows[1], (CsvRow{"x"}));
    EXPECT_EQ(rows[2], CsvRow{});
    EXPECT_EQ(rows[3], (CsvRow{"y", "z"}));
    EXPECT_EQ(rows[4], (CsvRow{"", ""}));
}

namespace {

// What a sink saw, in order: "bank:NAME" once, then one description per record.
struct Recorder final : RecordSink {
    std::vector<std::string> seen;
    // Expected once, before any record, so the recorded list starts with the bank entry.
    void bank(const std::string& name) override { seen.push_back("bank:" + name); }
    void record(ParsedRecord&& rec) override { seen.push_back(rec.description); }
};

// The pattern gets i twice, so it may use one %d or two; each line must fit the 128-byte buffer.
std::string numbered_rows(const char* pattern, int from, int to) {
    std::string out;
    char line[128];
    for (int i = from; i <= to; ++i) {
        std::snprintf(line, sizeof line, pattern, i, i);
        out += line;
    }
    return out;
}

}  // namespace

TEST(CsvFormats, RecordsHandedOverAsMadeMatchTheList) {
    // Rows are kept until the layout is known (the first ten that are not blank), then read as
    // they come: records on both sides of that point, in file order, and one count of skips.
    const std::string generic =
        "Account,1\n\nDate,Description,Amount\n" +
        numbered_rows("01/%02d/2024,Shop %d,-1\n", 1, 5) + "01/06/2024,,-1\n" +
        numbered_rows("01/%02d/2024,Shop %d,-1\n", 7, 14) + "bad,Shop 15,-1\n" +
        numbered_rows("01/%02d/2024,Shop %d,2\n", 16, 20);
    // Thirteen headerless rows, more than the ten held while the layout is worked out, so records
    // come from both before and after detection.
    const std::string headerless =
        numbered_rows("\"01/%02d/2024\",\"-3\",\"*\",\"\",\"Store %d\"\n", 1, 13);
    const char* ofx =
        "OFXHEADER:100\n<OFX><ORG>Acme<STMTTRN><DTPOSTED>20240105<TRNAMT>-1<NAME>X"
        "</STMTTRN><STMTTRN><DTPOSTED>20240106<TRNAMT>2<NAME>Y</STMTTRN>";
    const char* qif = "!Type:Bank\nD01/05/2024\nT-4.50\nPCoffee\n^\n";
    // The generic text has 20 data rows after two preamble lines and the header. The row with no
    // description (day 6) and the one with a bad date (15) are skipped, leaving 18 records and one
    // warning that counts both.
    struct Case {
        const char* name;
        std::string text;
        size_t records;
        const char* warnings;
    } cases[] = {
        {"generic", generic, 18, "2 row(s) skipped (missing date, description, or amount)"},
        {"headerless", headerless, 13, ""},
        {"OFX", ofx, 2, ""},
        {"QIF", qif, 1, ""},
        {"empty", "\n\n", 0, "File appears to be empty"},
        {"unknown", numbered_rows("x%d,y%d\n", 1, 12), 0,
         "Could not detect a date/description header row in this file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder sink;
        // Each text is parsed twice. With a sink, records go only to the sink, so streamed.records
        // stays empty; without one, they come back in the result. Both runs must agree on bank,
        // warnings and record order.
        ParseResult streamed = detect_and_parse(c.text, "file", sink);
        ParseResult listed = detect_and_parse(c.text, "file");
        EXPECT_TRUE(streamed.records.empty());
        EXPECT_EQ(streamed.bank, listed.bank);
        EXPECT_EQ(join(streamed.warnings), c.warnings);
        EXPECT_EQ(join(listed.warnings), c.warnings);
        std::vector<std::string> expected{"bank:" + listed.bank};
        for (const auto& rec : listed.records) expected.push_back(rec.description);
        EXPECT_EQ(sink.seen, expected);
        EXPECT_EQ(listed.records.size(), c.records);
    }
    // The sink sees the bank, then Shop 1–5, 7–14 and 16–20, 19 entries. Index 6 jumps to Shop 7
    // past the missing description, and index 14 jumps past the bad-date row to Shop 16.
    Recorder sink;
    detect_and_parse(generic, "file", sink);
    ASSERT_EQ(sink.seen.size(), 19u);
    EXPECT_EQ(sink.seen[5], "Shop 5");
    EXPECT_EQ(sink.seen[6], "Shop 7");
    EXPECT_EQ(sink.seen[13], "Shop 14");
    EXPECT_EQ(sink.seen[14], "Shop 16");
}

TEST(CsvFormats, DetectionAndLayouts) {
    struct Case {
        const char* name;
        std::string text;
        const char* bank;
        size_t records;
        const char* warnings;
    } cases[] = {
        {"BOM before OFXHEADER",
         "\xEF\xBB\xBFOFXHEADER:100\n<OFX><STMTTRN><DTPOSTED>20240105<TRNAMT>-1<NAME>X</STMTTRN>",
         "OFX/QFX", 1, ""},
        {"XML declaration with OFX",
         "<?xml version=\"1.0\"?>\n<?OFX OFXHEADER=\"200\"?>\n<OFX><STMTTRN><DTPOSTED>20240105"
         "</DTPOSTED><TRNAMT>2</TRNAMT></STMTTRN></OFX>",
         "OFX/QFX", 1, ""},
        {"empty", " \n,,\n", "Unknown", 0, "File appears to be empty"},
        {"header on line 4",
         "Account,123\nFrom,2024\nTo,2024\nDate,Description,Amount\n01/05/2024,Coffee,-4.50\n",
         "Generic CSV", 1, ""},
        {"header on line 11",
         "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nDate,Description,Amount\n01/05/2024,Coffee,-4.50\n",
         "Unknown", 0, "Could not detect a date/description header row in this file"},
        {"PNC, not generic", "Date,Description,Amount,Balance\n01/05/2024,Coffee,-4.50,95.50\n",
         "PNC", 1, ""},
        {"generic without usable rows", "Date,Description,Amount\n01/05/2024,Coffee,0\n",
         "Generic CSV", 0,
         "1 row(s) skipped (missing date, description, or amount) | Could not recognize column "
         "layout — try a different export format"},
        {"three rows without descriptions",
         "Date,Description,Amount\n01/05/2024,,1\n01/06/2024, ,2\n01/07/2024,,3\n01/08/2024,Ok,4\n",
         "Generic CSV", 1, "3 row(s) skipped (missing date, description, or amount)"},
        {"headerless layout",
         "\"01/05/2024\",\"-12.50\",\"*\",\"\",\"KROGER "
         "#935\"\n\"01/06/2024\",\"0\",\"*\",\"\",\"X\"\n"
         "\"01/07/2024\",\"3\",\"*\"\n",
         "Wells Fargo", 1, "2 row(s) skipped (unrecognized format)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same file name, so detection here rests on the text alone.
        ParseResult r = detect_and_parse(c.text, "statement.csv");
        EXPECT_EQ(r.bank, c.bank);
        EXPECT_EQ(r.records.size(), c.records);
        EXPECT_EQ(join(r.warnings), c.warnings);
    }
}

TEST(CsvFormats, LayoutRowsReadAsTheBankMeansThem) {
    // Capital One: both columns → credit; negative credit with empty debit → skipped.
    ParseResult cap = detect_and_parse(
        "Transaction Date,Posted Date,Card No.,Description,Category,Debit,Credit\n"
        "2024-01-05,2024-01-06,1234,REFUND,Merchandise,10.00,20.00\n"
        "2024-01-07,2024-01-08,1234,ODD,Other,,-5.00\n"
        "2024-01-09,2024-01-10,1234,SHELL OIL,Gas/Automotive,-30.25,\n");
    // The Debit/Credit layout: the row with both columns becomes a 20.00 credit, the row with a
    // negative credit and no debit is skipped, and the -30.25 debit becomes a 30.25 debit.
    // posted_date takes the first date column, 2024-01-05.
    EXPECT_EQ(cap.bank, "Capital One");
    ASSERT_EQ(cap.records.size(), 2u);
    EXPECT_EQ(cap.records[0].type, "credit");
    EXPECT_EQ(cap.records[0].amount, 20.0);
    EXPECT_EQ(cap.records[0].raw_category, "Merchandise");
    EXPECT_EQ(cap.records[0].posted_date, "2024-01-05");
    EXPECT_EQ(cap.records[1].type, "debit");
    EXPECT_EQ(cap.records[1].amount, 30.25);
    // The chosen category is Gas, while raw_category keeps the file's own text.
    EXPECT_EQ(cap.records[1].category, "Gas");
    EXPECT_EQ(cap.warnings,
              std::vector<std::string>{"1 row(s) skipped (missing date, description, or amount)"});

    // Apple Card: positive is a purchase.
    ParseResult apple = detect_and_parse(
        "Transaction Date,Clearing Date,Description,Merchant,Category,Type,Amount (USD),Purchased "
        "By\n"
        "01/05/2024,01/06/2024,STARBUCKS,Starbucks,Restaurants,Purchase,25.00,Me\n"
        "01/07/2024,01/07/2024,ACH DEPOSIT INTERNET TRANSFER,Payment,Payment,Payment,-500.00,Me\n");
    // This layout flips signs: positive 25.00 is a debit, and -500.00 becomes a 500 credit.
    EXPECT_EQ(apple.bank, "Apple Card");
    ASSERT_EQ(apple.records.size(), 2u);
    EXPECT_EQ(apple.records[0].type, "debit");
    EXPECT_EQ(apple.records[0].amount, 25.0);
    EXPECT_EQ(apple.records[1].type, "credit");
    EXPECT_EQ(apple.records[1].amount, 500.0);

    // Cheque numbers lose leading zeros; all zeros is none. The layout has no balance column.
    ParseResult chase = detect_and_parse(
        "Details,Posting Date,Description,Amount,Type,Balance,Check Number\n"
        "CHECK,01/05/2024,CHECK 123,-100.00,CHECK_PAID,900.00,000123\n"
        "DEBIT,01/06/2024,FEE,-1.005,FEE,899.00,0000\n");
    EXPECT_EQ(chase.bank, "Chase");
    ASSERT_EQ(chase.records.size(), 2u);
    // Leading zeros go, so 000123 gives 123, and 0000 gives no check number.
    EXPECT_EQ(chase.records[0].check_number, "123");
    EXPECT_EQ(chase.records[1].check_number, std::nullopt);
    EXPECT_EQ(chase.records[1].amount, 1.0);  // 1.005 is 1.00499… in binary
    EXPECT_EQ(chase.records[0].running_balance, std::nullopt);

    // Superior: the purchase date from the description tail, the file's date as posted. (The
    // header is found through its Memo column: none of the layout's own names is a header word.)
    ParseResult rich = detect_and_parse(
        "Transaction Date,Transaction Type,Transaction Amount,Transaction Description,Memo,"
        "Running Balance\n"
        "01/08/2024,Withdrawal,-42.10,Withdrawal POS #123 KROGER #935 SPRINGFIELD IL Date "
        "01/05/24 7781 5411 Card 4321,,1000.005\n"
        "01/09/2024,Deposit,100,Deposit ACH ACME PAYROLL TYPE: PAYROLL,,\n");
    // The description's 01/05/24 becomes date and the file's 01/08/2024 becomes posted_date. The
    // code 5411 in the description picks Groceries.
    EXPECT_EQ(rich.bank, "Superior Credit Union");
    ASSERT_EQ(rich.records.size(), 2u);
    const ParsedRecord& k = rich.records[0];
    EXPECT_EQ(k.date, "2024-01-05");
    EXPECT_EQ(k.posted_date, "2024-01-08");
    EXPECT_EQ(k.merchant, "Kroger");
    EXPECT_EQ(k.mcc.value, "5411");
    EXPECT_EQ(k.card_last4.value, "4321");
    EXPECT_EQ(k.category, "Groceries");
    // The balance 1000.005 comes out as 1000.0 after rounding to cents, as with 1.005 above.
    EXPECT_EQ(k.running_balance, 1000.0);
    JsonWriter w;
    // write_json emits fields in a fixed order; mcc and card_last4 appear because they are
    // present, and the balance is written as 1000.0.
    write_json(w, k);
    EXPECT_EQ(
        w.take(),
        R"({"date":"2024-01-05","description":"Withdrawal POS #123 KROGER #935 SPRINGFIELD IL Date 01/05/24 7781 5411 Card 4321","amount":42.1,"type":"debit","category":"Groceries","raw_category":"","cleared":true,"posted_date":"2024-01-08","merchant":"Kroger","mcc":"5411","card_last4":"4321","running_balance":1000.0})");
    EXPECT_EQ(rich.records[1].category, "Income");
    EXPECT_EQ(rich.records[1].merchant, "Acme Payroll");
    // With no code or balance in the row, mcc is not present and running_balance is empty, so
    // Income comes from the description alone.
    EXPECT_FALSE(rich.records[1].mcc.present);
    EXPECT_FALSE(rich.records[1].running_balance.has_value());
}
