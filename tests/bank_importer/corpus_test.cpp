// Real exported files written by others: every one parses without a crash, and gives the count
// that the rules imply for it. The files live outside the repository (TILLHAVEN_CORPUS_DIR); the
// test is skipped where they are absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "bank_importer/parsers.h"
#include "common/encoding.h"
#include "support/api_client.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

fs::path corpus_dir() {
    const char* env = std::getenv("TILLHAVEN_CORPUS_DIR");
    return env && *env ? fs::path(env) : fs::path(TILLHAVEN_CORPUS_DEFAULT);
}

}  // namespace

// Where a count differs from the file's own number of transactions, the rules say why: headers
// without a description-like cell and headerless files that do not start date, amount, …, text
// are not read; a <?OFX declaration without <?xml is not detected as OFX (360Checking); values on
// the line after their tag (ally) and comma decimals (stmtrs_euro) are not numbers; day-first QIF
// dates past the 12th do not parse; "^^" never closes a QIF record (abc-all); "D8/31' 0" is not a
// QIF date (canada); a file that begins with comment lines is not QIF (quiffen test.qif).
TEST(Corpus, EveryFileParsesToTheCountTheRulesGive) {
    const fs::path dir = corpus_dir();
    if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    struct Case {
        const char* file;
        const char* bank;
        size_t records;
    } cases[] = {
        {"csv/beancount-import__EAC_Checking_Transactions_20201223-160009.CSV", "Generic CSV", 12},
        {"csv/beancount-import__creditcard.csv", "PNC", 2},
        {"csv/beancount_reds_importers__Main_Checking_Account_Transactions.csv", "Generic CSV", 10},
        {"csv/beangulp__statement.csv", "Chase", 6},
        {"csv/full-fledged-hledger__99966633_20171223_1844.csv", "Unknown", 0},
        {"csv/hledger__sample.fr.cp1252.csv", "Unknown", 0},
        {"csv/reckon__bom_utf8_file.csv", "Generic CSV", 0},
        {"csv/reckon__chase.csv", "Unknown", 0},
        {"csv/reckon__extratofake.csv", "Unknown", 0},
        {"csv/reckon__harder_date_example.csv", "Unknown", 0},
        {"csv/reckon__inversed_credit_card.csv", "Unknown", 0},
        {"csv/reckon__nationwide.csv", "Unknown", 0},
        {"csv/reckon__some_other.csv", "Unknown", 0},
        {"csv/reckon__two_money_columns.csv", "Unknown", 0},
        {"ofx/beancount-import__amex.ofx", "AMEX", 3},
        {"ofx/beancount-import__checking-emptyledgerbal.ofx", "FAKE", 3},
        {"ofx/beancount_reds_importers__360Checking.qfx", "Unknown", 0},
        {"ofx/beancount_reds_importers__ally_transactions.qfx", "OFX/QFX", 0},
        {"ofx/beangulp__2013-12-03.bofa.ofx", "AMEX", 27},
        {"ofx/ledger-autosync__accented_characters_latin1.ofx", "FAKE", 1},
        {"ofx/ledger-autosync__comments.ofx", "FAKE", 2},
        {"ofx/libofx__ofx-2.1.1-sect-16.5.3.2.ofx", "OFX/QFX", 3},
        {"ofx/libofx__ofx_spec160_stmtrs_example.sgml", "OFX/QFX", 2},
        {"ofx/node-ofx__example-xml.qfx", "Ally", 1},
        {"ofx/ofx-parser__banking.ofx.sgml", "U.S. Bank", 4},
        {"ofx/ofx-parser__creditcards.ofx.sgml", "Citigroup", 6},
        {"ofx/ofx-parser__malformed_header.ofx.sgml", "OFX/QFX", 8},
        {"ofx/ofx__bb.ofx", "Banco do Brasil S/A", 81},
        {"ofx/ofx__creditcard.ofx", "Citigroup", 3},
        {"ofx/ofx__nd-amex-sample.ofx", "AMEX", 15},
        {"ofx/ofxparse__anzcc.ofx", "OFX/QFX", 1},
        {"ofx/ofxparse__bank_medium.ofx", "OFX/QFX", 3},
        {"ofx/ofxparse__checking.ofx", "FAKE", 3},
        {"ofx/ofxparse__fidelity-savings.ofx", "fidelity.com", 4},
        {"ofx/ofxparse__multiple_accounts2.ofx", "blah", 0},
        {"ofx/ofxparse__ofx-v102-empty-tags.ofx", "OFX/QFX", 1},
        {"ofx/ofxparse__suncorp.ofx", "SUNCORP", 1},
        {"ofx/ofxparser__ofxdata-bb-two-stmtrs.ofx", "Banco do Brasil S/A", 36},
        {"ofx/ofxparser__ofxdata-emptyDateTime.ofx", "OFX/QFX", 2},
        {"ofx/ofxparser__ofxdata-memoWithAmpersand.ofx", "OFX/QFX", 16},
        {"ofx/ofxparser__ofxdata.ofx", "MYBANK", 3},
        {"ofx/ofxtools__br_nubank_cc.ofx", "OFX/QFX", 6},
        {"ofx/ofxtools__stmtrs_euro.ofx", "NCH", 0},
        {"qif/Qif__3_records_ddmmyy.qif", "Quicken QIF", 2},
        {"qif/Qif__3_records_invalid_header.qif", "Quicken QIF", 2},
        {"qif/Qif__3_records_mmddyy.qif", "Quicken QIF", 3},
        {"qif/Qif__3_records_separator.qif", "Quicken QIF", 2},
        {"qif/Qif__3_records_spaced.qif", "Quicken QIF", 3},
        {"qif/Qif__quicken_non_investement_account.qif", "Quicken QIF", 3},
        {"qif/Qif__splits.qif", "Quicken QIF", 2},
        {"qif/gnucash__abc-all.qif", "Quicken QIF", 0},
        {"qif/gnucash__canada.qif", "Quicken QIF", 0},
        {"qif/gnucash__cbb-export.qif", "Quicken QIF", 9},
        {"qif/gnucash__web.qif", "Quicken QIF", 0},
        {"qif/qifparse__file.qif", "Quicken QIF", 2},
        {"qif/qifparse__transactions_only.qif", "Quicken QIF", 2},
        {"qif/quiffen__test.qif", "Unknown", 0},
        {"qif/quiffen__test_split.qif", "Quicken QIF", 1},
    };
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().parent_path() != dir) ++files;
    EXPECT_EQ(files, std::size(cases)) << "a corpus file has no expected count";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = utf8_replace_invalid(test::read_file(dir / c.file));
        bank::ParseResult r = bank::detect_and_parse(text, c.file);
        EXPECT_EQ(r.bank, c.bank);
        EXPECT_EQ(r.records.size(), c.records);
        for (const auto& rec : r.records) {
            EXPECT_GE(rec.amount, 0.0);
            EXPECT_TRUE(rec.type == "debit" || rec.type == "credit");
            EXPECT_EQ(rec.date.size(), 10u);
        }
    }
}
