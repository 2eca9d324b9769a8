// OFX/QFX and QIF files, as tables of small files.
#include <gtest/gtest.h>

#include "bank_importer/parsers.h"
#include "bank_importer/regex.h"
#include "common/json_writer.h"

using namespace tillhaven;
using namespace tillhaven::bank;

namespace {

// SGML form: leaf tags such as <TRNTYPE> are never closed, so each value runs to the end of its
// line. <ORG> is closed only by </FI>. The later-dated transaction comes first, so the sort by
// date can be seen.
const char* kSgml = R"(OFXHEADER:100
DATA:OFXSGML
<OFX>
<SIGNONMSGSRSV1><SONRS><FI><ORG>First Test Bank</FI></SONRS></SIGNONMSGSRSV1>
<BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>
<STMTTRN>
<TRNTYPE>DEBIT
<DTPOSTED>20240107120000.000[-5:EST]
<TRNAMT>-50.00
<FITID>2
<NAME>SHELL OIL 123
<MEMO>
</STMTTRN>
<STMTTRN>
<TRNTYPE>CREDIT
<DTPOSTED>20240105
<TRNAMT>200
<FITID>1
<NAME>ACME PAYROLL
<MEMO>January salary
</STMTTRN>
</BANKTRANLIST>
<LEDGERBAL><BALAMT>1000.00<DTASOF>20240131</LEDGERBAL>
</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>
)";

// The same statement in the XML form with every tag closed; the first test expects it to produce
// records identical to the SGML form.
const char* kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<?OFX OFXHEADER="200" VERSION="220"?>
<OFX><SIGNONMSGSRSV1><SONRS><FI><ORG>First Test Bank</ORG></FI></SONRS></SIGNONMSGSRSV1>
<BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>
<STMTTRN><TRNTYPE>DEBIT</TRNTYPE><DTPOSTED>20240107120000.000[-5:EST]</DTPOSTED><TRNAMT>-50.00</TRNAMT><FITID>2</FITID><NAME>SHELL OIL 123</NAME><MEMO></MEMO></STMTTRN>
<STMTTRN><TRNTYPE>CREDIT</TRNTYPE><DTPOSTED>20240105</DTPOSTED><TRNAMT>200</TRNAMT><FITID>1</FITID><NAME>ACME PAYROLL</NAME><MEMO>January salary</MEMO></STMTTRN>
</BANKTRANLIST><LEDGERBAL><BALAMT>1000.00</BALAMT><DTASOF>20240131</DTASOF></LEDGERBAL>
</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>
)";

// Serialises each record through the streaming JsonWriter and parses it back, so comparing two
// results covers every field write_json emits, not only the fields checked one by one below.
Json records_json(const ParseResult& r) {
    Json out = Json::array();
    for (const auto& rec : r.records) {
        JsonWriter w;
        write_json(w, rec);
        out.push_back(Json::parse(w.take()));
    }
    return out;
}

}  // namespace

TEST(Ofx, SgmlAndXmlGiveTheSameRecordsWithRunningBalances) {
    ParseResult sgml = detect_and_parse(kSgml);
    ParseResult xml = detect_and_parse(kXml);
    EXPECT_EQ(records_json(sgml), records_json(xml));
    EXPECT_EQ(sgml.bank, "First Test Bank");
    EXPECT_TRUE(sgml.warnings.empty());
    ASSERT_EQ(sgml.records.size(), 2u);
    // Sorted by date; the ledger balance is the last row's.
    const ParsedRecord& pay = sgml.records[0];
    EXPECT_EQ(pay.date, "2024-01-05");
    EXPECT_EQ(pay.description, "January salary");  // the memo wins over the name
    EXPECT_EQ(pay.type, "credit");
    // The ledger balance of 1000.00 belongs to the last row by date, the 2024-01-07 debit; walking
    // back, the earlier row's balance is 1000 minus that row's -50, giving 1050.
    EXPECT_EQ(pay.running_balance, 1050.0);
    EXPECT_EQ(pay.fitid, "1");
    EXPECT_EQ(pay.source, "qfx");
    const ParsedRecord& gas = sgml.records[1];
    EXPECT_EQ(gas.description, "SHELL OIL 123");  // empty memo: the name
    // The amount is kept as a positive 50, and the minus sign of -50.00 is carried by the type.
    EXPECT_EQ(gas.amount, 50.0);
    EXPECT_EQ(gas.type, "debit");
    EXPECT_EQ(gas.category, "Gas");
    EXPECT_EQ(gas.merchant, "Shell");
    // The merchant-code field is marked present but holds no value for this row.
    EXPECT_TRUE(gas.mcc.present);
    EXPECT_FALSE(gas.mcc.value.has_value());
    EXPECT_EQ(gas.running_balance, 1000.0);
}

TEST(Ofx, BlocksAmountsDatesAndTheBankName) {
    struct Case {
        const char* name;
        std::string body;
        size_t records;
        const char* warning;
    } cases[] = {
        {"zero amount is a credit of 0", "<DTPOSTED>20240105<TRNAMT>0<NAME>X", 1, ""},
        {"seven-digit date", "<DTPOSTED>2024010<TRNAMT>-1<NAME>X", 0,
         "Skipped 1 OFX transactions with missing date or amount"},
        {"comma decimal", "<DTPOSTED>20240105<TRNAMT>-200,00<NAME>X", 0,
         "Skipped 1 OFX transactions with missing date or amount"},
        {"impossible date", "<DTPOSTED>20240230<TRNAMT>-1<NAME>X", 0,
         "Skipped 1 OFX transactions with missing date or amount"},
        {"value on the next line", "<DTPOSTED>\n20240105<TRNAMT>-1", 0,
         "Skipped 1 OFX transactions with missing date or amount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No <ORG> appears in these bodies, so the bank name falls back to the generic label.
        ParseResult r = detect_and_parse("<OFX><STMTTRN>" + c.body + "</STMTTRN></OFX>");
        EXPECT_EQ(r.bank, "OFX/QFX");
        EXPECT_EQ(r.records.size(), c.records);
        // Only the first warning is compared; an empty string stands for no warning at all.
        EXPECT_EQ(r.warnings.empty() ? "" : r.warnings[0], c.warning);
    }
    // A negative zero amount still counts as a credit with an amount of 0.
    ParseResult zero = detect_and_parse("<OFX><STMTTRN><DTPOSTED>20240105<TRNAMT>-0</STMTTRN>");
    EXPECT_EQ(zero.records.at(0).type, "credit");
    EXPECT_EQ(zero.records[0].amount, 0.0);
    ParseResult none = detect_and_parse("OFXHEADER:100\n<OFX><ORG>X</OFX>");
    EXPECT_EQ(none.warnings,
              std::vector<std::string>{"No <STMTTRN> transactions found in OFX file"});
    // Only the eight date digits are read; the time, fraction and zone bracket are dropped.
    EXPECT_EQ(_parse_ofx_date("20240105120000.000[-5:EST]"), "2024-01-05");
    // The tag matches regardless of case, the value stops at the line break, and the surrounding
    // spaces are trimmed.
    EXPECT_EQ(_ofx_field("<name>  Acme  \n<MEMO>x", "NAME"), "Acme");
}

TEST(Qif, RecordsDescriptionsAndCategories) {
    // Six transactions: a comma-grouped amount with payee, memo and a colon category; a
    // dollar-prefixed amount with a bracketed category; a split whose S and $ lines are not used;
    // a memo-only row; an impossible 13/13 date; and a final block never closed by a caret.
    ParseResult r = detect_and_parse(
        "!Type:Bank\r\n"
        "D1/5/24\r\nT-1,234.50\r\nPGROCER\r\nMweekly shop\r\nC*\r\nLFood & "
        "Dining:Groceries\r\n^\r\n"
        "D01/06/2024\r\nT$20\r\nPSAME\r\nMSAME\r\nL[Savings]\r\n^\r\n"
        "D2024-01-07\r\nT-100.00\r\nPSPLIT STORE\r\nLHousehold\r\nSGroceries\r\n$-60.00\r\n"
        "SClothing\r\n$-40.00\r\nCX\r\n^\r\n"
        "D1/8/24\r\nT-5\r\nMSHELL OIL\r\n^\r\n"
        "D13/13/24\r\nT-5\r\n^\r\n"
        "D1/9/24\r\nT-5\r\nPUNCLOSED\r\n");
    EXPECT_EQ(r.bank, "Quicken QIF");
    // The 13/13/24 row is the one skipped. The last block has no closing ^, so it yields no record
    // and is not counted in this warning either.
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{"Skipped 1 QIF transactions with missing date or amount"});
    ASSERT_EQ(r.records.size(), 4u);
    // Payee and memo are joined with a space; in the next record they are equal and appear only
    // once.
    EXPECT_EQ(r.records[0].description, "GROCER weekly shop");
    EXPECT_EQ(r.records[0].amount, 1234.5);
    EXPECT_EQ(r.records[0].type, "debit");
    EXPECT_TRUE(r.records[0].cleared);
    // The category is the last colon-separated segment, while raw_category keeps the whole path.
    EXPECT_EQ(r.records[0].category, "Groceries");
    EXPECT_EQ(r.records[0].raw_category, "Food & Dining:Groceries");
    EXPECT_EQ(r.records[1].description, "SAME");
    // The square brackets around the category are removed in both fields.
    EXPECT_EQ(r.records[1].raw_category, "Savings");
    EXPECT_EQ(r.records[1].category, "Savings");
    EXPECT_FALSE(r.records[1].cleared);
    EXPECT_EQ(r.records[2].amount, 100.0);  // the split's total and main category
    EXPECT_EQ(r.records[2].category, "Household");
    EXPECT_TRUE(r.records[2].cleared);
    EXPECT_EQ(r.records[3].description, "SHELL OIL");
    // No category line was given here; Gas is derived from the SHELL OIL memo text.
    EXPECT_EQ(r.records[3].category, "Gas");
    EXPECT_EQ(r.records[3].source, "qif");
    // QIF carries no transaction ids, so fitid stays empty.
    EXPECT_FALSE(r.records[3].fitid.has_value());
}

TEST(Qif, DatesAndHeaders) {
    struct Case {
        const char* text;
        std::optional<std::string> iso;
    } cases[] = {
        {"1/5/24", "2024-01-05"},     {"01/05/2024", "2024-01-05"}, {"2024-01-05", "2024-01-05"},
        {"1/5'24", "2024-01-05"},     {"1/ 5'2024", "2024-01-05"},  {"1/5/1924", "2024-01-05"},
        {"1/ 1'00", "2000-01-01"},    {"8/31' 0", std::nullopt},    {"12/31/69", "1969-12-31"},
        {"23/10/2013", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Two-digit years map as 24 to 2024, 00 to 2000 and 69 to 1969. An apostrophe before the
        // year and spaces inside the date are accepted. "23/10/2013" fails because 23 is not a
        // month.
        EXPECT_EQ(_parse_qif_date(c.text), c.iso);
    }
    // Account headers are skipped; several accounts read into one list.
    ParseResult two = detect_and_parse(
        "!Type:Bank\n!Account\nNChecking\nTBank\n^\n!Type:Bank\nD1/5/24\nT1\nPA\n^\n"
        "!Account\nNCard\n!Type:CCard\nD1/6/24\nT-2\nPB\n^\n");
    // The !Account header and its N and T lines are not read as a transaction, so only the two
    // dated rows, one per account, are counted.
    EXPECT_EQ(two.records.size(), 2u);
    // Only a file that begins with !Type: is QIF.
    for (const char* head : {"!Option:AutoSwitch\n", "!Account\n"}) {
        SCOPED_TRACE(head);
        // The same QIF body with a different first line is not detected as QIF and yields no
        // records.
        ParseResult r = detect_and_parse(std::string(head) + "!Type:Bank\nD1/5/24\nT1\nPA\n^\n");
        EXPECT_NE(r.bank, "Quicken QIF");
        EXPECT_TRUE(r.records.empty());
    }
}

// Fields and blocks are found by literal tag search; the patterns they stand for must agree.
TEST(Ofx, LiteralTagSearchAgreesWithThePatterns) {
    // Reference pattern: a case-insensitive <NAME> tag, then everything up to the next <, \r or
    // \n.
    const Regex field(R"(<NAME>([^<\r\n]*))", Regex::kIgnoreCase);
    const char* blocks[] = {
        "<NAME>Acme</NAME>",
        "<name> acme \r\n<MEMO>x",
        "<NaMe>",
        "<MEMO>x",
        "<NAME><NAME>two",
        "x<NAMES>no<NAME>yes\n<NAME>later",
        "<NAME>a\rb",
        "<<NAME>>x<",
        "",
    };
    // The blocks cover: a closed tag; a lowercase padded tag; an empty value; no tag; a repeated
    // tag whose first value is empty; a longer tag name before the real one; a bare \r ending the
    // value; and stray angle brackets around the tag.
    for (const char* b : blocks) {
        SCOPED_TRACE(b);
        auto m = field.search(b);
        std::string expected = m ? m->group(b, 0) : "";
        // strip() of the pattern's value
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        while (!expected.empty() && expected.front() == ' ') expected.erase(0, 1);
        EXPECT_EQ(_ofx_field(b, "NAME"), expected);
    }
    // Lazy and dot-matches-newline, so each block ends at the first closing tag after its opener,
    // in any case.
    const Regex block(R"((?s)<STMTTRN>(.*?)</STMTTRN>)", Regex::kIgnoreCase);
    // The first block opens in lower case. The second ends at the lowercase closer, leaving a
    // stray </STMTTRN>. The third never closes, so exactly two blocks are expected.
    const std::string file =
        "<stmttrn><DTPOSTED>20240105<TRNAMT>1</STMTTRN><STMTTRN>\n<DTPOSTED>20240106\n"
        "<TRNAMT>2\n</stmttrn></STMTTRN><STMTTRN><DTPOSTED>20240107<TRNAMT>3";
    size_t found = 0;
    for (size_t pos = 0;;) {
        auto m = block.search(file, pos);
        if (!m) break;
        ++found;
        // Resuming the search at the end of each match keeps blocks from overlapping.
        pos = m->end;
    }
    EXPECT_EQ(found, 2u);
    // _parse_ofx must find as many transactions as the regex scan found blocks.
    EXPECT_EQ(_parse_ofx(file).records.size(), found);
}
