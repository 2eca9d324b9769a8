// The categorization rules: category choice, the card-network description reader, merchant
// clean-up and the QIF label table.
#include "bank_importer/categorizer.h"

#include <gtest/gtest.h>

#include "bank_importer/categorizer_tables.h"
#include "bank_importer/records.h"

using namespace tillhaven;
using namespace tillhaven::bank;

// Pins each table's row count, so adding or removing a row means updating the number here.
TEST(Categorizer, TablesHaveTheirRows) {
    EXPECT_EQ(tables::mcc_table().size(), 121u);
    EXPECT_EQ(tables::category_pattern_table().size(), 33u);
    EXPECT_EQ(tables::merchant_table().size(), 92u);
    EXPECT_EQ(tables::qif_table().size(), 99u);
    // Codes are looked up as text, so "0742" must keep its leading zero.
    EXPECT_EQ(*mcc_category("0742"), "Pet Food / Supplies");  // leading zero kept
}

TEST(Categorizer, AutoCategoryTakesTheCodeThenTheFirstPattern) {
    // Each case gives a description, a merchant category code (empty for none) and the expected
    // category. A known code decides on its own; otherwise the description is matched against the
    // pattern table, the first matching row wins, and none matching gives Other.
    struct Case {
        const char* description;
        const char* mcc;
        const char* category;
    } cases[] = {
        {"SHELL OIL 57444851200", "5411", "Groceries"},  // the code beats the patterns
        {"SHELL OIL 57444851200", "1234", "Gas"},        // an unknown code falls through
        {"SHELL OIL 57444851200", "", "Gas"},
        {"ONLINE TRANSFER TO SAVINGS", "", "Transfer"},
        {"AMAZON MKTPL REFUND", "", "Income"},
        {"DEPOSIT REFUND", "", "Transfer"},
        {"UBER EATS", "", "Fast Food / Takeout"},
        {"UBER TRIP", "", "Transportation"},
        {"NATIONWIDE PET", "", "Pet Food / Supplies"},
        {"NATIONWIDE INSURANCE", "", "Insurance"},
        {"", "", "Other"},
        {"Withdrawal CHECK CARD TRAN KROGER #935", "", "Transfer"},
        {"Withdrawal CHECK CARD TRAN KROGER #935", "5411", "Groceries"},
        {"ACME PAYROLL Deposit", "", "Income"},
        {"DISCOVER E-PAYMENT", "", "Debt"},
        {"COSTCO WHSE #1234", "", "Groceries"},  // before the shopping row
        {"COSTCO.COM ORDER", "", "Groceries"},
        {"Joe's bar & grill", "", "Food"},
        {"AT&T BILL", "", "Phone / Cell"},
        {"PLANET FITNESS", "", "Fitness"},
        {"CAFÉ DU MONDE", "", "Other"},  // "café" is not the word "cafe"
        {"CAFE DU MONDE", "", "Food"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.description) + " / " + c.mcc);
        // The trace names the description and code, so a failing case shows which row broke.
        EXPECT_EQ(auto_category(c.description, c.mcc), c.category);
    }
}

TEST(Categorizer, RichDescriptionsGiveDateCodeCardAndMerchant) {
    // parse_rich_description pulls an ISO purchase date, a four-digit code, the card's last four
    // digits and a merchant name out of a long bank description. Parts that are absent stay
    // nullopt.
    struct Case {
        const char* description;
        std::optional<std::string> date, mcc, card;
        const char* merchant;
    } cases[] = {
        {"Withdrawal POS #123 KROGER #935 SPRINGFIELD IL Date 01/05/24 7781 5411 Card 4321",
         "2024-01-05", "5411", "4321", "Kroger"},
        {"Recurring Withdrawal ACH NETFLIX.COM Card 9876", std::nullopt, std::nullopt, "9876",
         "Netflix"},
        {"Withdrawal ACH ACME UTILITIES TYPE: WEB ID: 1234567", std::nullopt, std::nullopt,
         std::nullopt, "Acme Utilities"},
        // "Deposit ACH" has no blank after ACH, so the shorter wording "Deposit " goes.
        {"Deposit ACH", std::nullopt, std::nullopt, std::nullopt, "Ach"},
        {"  JOE'S DINER  ", std::nullopt, std::nullopt, std::nullopt, "Joe'S Diner"},
        // The tail is the whole text: the merchant comes from all of it (" 1 Card" reads as an
        // address, "Ca" + "rd").
        {"Date 13/45/99 1 0000 Card 0000", "2099-13-45", "0000", "0000", "Date 13/45/99 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        RichDescription r = parse_rich_description(c.description);
        // The last case shows the date is rearranged as year-month-day with the century added,
        // without a check on month 13 or day 45.
        EXPECT_EQ(r.true_date, c.date);
        EXPECT_EQ(r.mcc, c.mcc);
        EXPECT_EQ(r.card_last4, c.card);
        EXPECT_EQ(r.merchant, c.merchant);
    }
}

TEST(Categorizer, MerchantsAreCleanedAndNamed) {
    // _canonicalize_merchant drops processor prefixes, phone numbers, store numbers and street
    // addresses, maps known names through the merchant table and title-cases the rest. "AB", the
    // long two-word text and text that cleaning would empty all come back as given.
    struct Case {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"JOE'S DINER", "Joe'S Diner"},
        {"AB", "AB"},  // too short for title case
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGHIJKLMNOP",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGHIJKLMNOP"},
        {"SQ *BLUE DOOR BAKERY", "Blue Door Bakery"},  // processor prefix
        {"TST* Hometown Pizza 555-123-4567", "Hometown Pizza"},
        {"WAL-MART #1234 LIMA OH", "Walmart"},
        {"Corner Shop 1200 MAIN ST LIMA", "Corner Shop"},  // street address
        {"SHOP.EXAMPLE.COM", "Shop.Example.Com"},
        {"nationwide", "Nationwide"},  // whole-text row
        {"NATIONWIDE MUTUAL", "Nationwide Mutual"},
        {"", ""},
        {"#12345", "#12345"},  // cleaning left nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_canonicalize_merchant(c.text), c.canonical);
    }
    // _strip_noise on its own removes the store number and the trailing two-letter state but keeps
    // ordinary words such as STORE.
    EXPECT_EQ(_strip_noise("STARBUCKS STORE 08127 COLUMBUS OH"), "STARBUCKS STORE COLUMBUS");
}

TEST(Categorizer, QifLabelsMapToCategories) {
    // normalize_qif_category trims and ignores case, maps known full labels and known leading
    // parts, so Utilities:Gas:Extra gives Utilities. Labels the table lacks come back as written.
    struct Case {
        const char* label;
        const char* category;
    } cases[] = {
        {"Food & Dining:Groceries", "Groceries"},
        {"Food & Dining:Snacks", "Food"},
        {"Auto & Transport: Gas & Fuel", "Transportation"},
        {"My Own Label", "My Own Label"},
        {"  GROCERIES ", "Groceries"},
        {"Savings", "Savings"},
        {"", ""},
        {"Utilities:Gas:Extra", "Utilities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(normalize_qif_category(c.label), c.category);
    }
}

TEST(Categorizer, SummaryCountsInOrderOfFirstAppearance) {
    // get_category_summary counts records per category in the order each first appears, and an
    // empty category counts as Other.
    std::vector<ParsedRecord> records(4);
    records[0].category = "Gas";
    records[1].category = "";
    records[2].category = "Gas";
    records[3].category = "Groceries";
    // The dump shows key order: Gas comes first from record 0, Other second from the empty record
    // 1, and Groceries last.
    EXPECT_EQ(get_category_summary(records).dump(), R"({"Gas":2,"Other":1,"Groceries":1})");
}
