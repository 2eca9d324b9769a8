// Reading a chart answer into a quote, the request path, and the answers' shapes: no server.
#include <gtest/gtest.h>

#include "core/invest/price_engine.h"

using namespace tillhaven;
using namespace tillhaven::invest;

namespace {

// Wraps a meta object in the chart/result envelope, with one timestamp and a null error, so each
// case below only spells out the meta members that read_quote reads.
std::string chart(const std::string& meta) {
    return R"({"chart":{"result":[{"meta":)" + meta + R"(,"timestamp":[1]}],"error":null}})";
}

}  // namespace

// The close is previousClose when it is nonzero, else chartPreviousClose when nonzero, else the
// price itself. The change is price minus close, and the percent is change over close times 100,
// rounded to 4 decimals. For price 1 and close 3 the change is -2 and the percent is -66.666…,
// which is kept as -66.6667. A missing or empty symbol falls back to the requested "SYM" and
// currency to "USD"; market state falls back to "".
TEST(PriceQuoteReading, ReadsPriceCloseAndNamesWithTheirFallbacks) {
    struct Case {
        const char* name;
        std::string body;
        double price, previous_close, day_change, day_change_pct;
        const char *company, *currency, *state;
    } cases[] = {
        {"all members",
         chart(R"({"regularMarketPrice":110,"previousClose":100,"chartPreviousClose":90,)"
               R"("symbol":"ACME","currency":"EUR","marketState":"REGULAR"})"),
         110, 100, 10, 10, "ACME", "EUR", "REGULAR"},
        {"no previousClose: chartPreviousClose",
         chart(R"({"regularMarketPrice":50.5,"chartPreviousClose":50})"), 50.5, 50, 0.5, 1, "SYM",
         "USD", ""},
        {"previousClose 0 counts as absent",
         chart(R"({"regularMarketPrice":99,"previousClose":0,"chartPreviousClose":100})"), 99, 100,
         -1, -1, "SYM", "USD", ""},
        {"neither close: the price itself",
         chart(R"({"regularMarketPrice":12.5,"previousClose":null,"chartPreviousClose":0})"), 12.5,
         12.5, 0, 0, "SYM", "USD", ""},
        {"percent to 4 decimals", chart(R"({"regularMarketPrice":1,"previousClose":3})"), 1, 3, -2,
         -66.6667, "SYM", "USD", ""},
        {"empty texts fall back",
         chart(R"({"regularMarketPrice":7,"symbol":"","currency":"","marketState":null})"), 7, 7, 0,
         0, "SYM", "USD", ""},
        {"a price of 0 is a price", chart(R"({"regularMarketPrice":0})"), 0, 0, 0, 0, "SYM", "USD",
         ""},
    };
    // ASSERT_TRUE returns from the whole test body, so a case without a quote stops the remaining
    // cases and prints r.failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Price 99 against close 100 gives a change of -1 and -1 %, which shows that a
        // previousClose of 0 was skipped rather than divided by.
        QuoteReading r = read_quote(c.body, "SYM");
        ASSERT_TRUE(r.quote) << r.failure;
        EXPECT_DOUBLE_EQ(r.quote->price, c.price);
        EXPECT_DOUBLE_EQ(r.quote->previous_close, c.previous_close);
        EXPECT_DOUBLE_EQ(r.quote->day_change, c.day_change);
        EXPECT_DOUBLE_EQ(r.quote->day_change_pct, c.day_change_pct);
        EXPECT_EQ(r.quote->company_name, c.company);
        EXPECT_EQ(r.quote->currency, c.currency);
        EXPECT_EQ(r.quote->market_state, c.state);
    }
}

// An answer that cannot be read is a failure (logged by the lookup); a well-formed answer that
// names no security or no price is an ordinary "no quote".
TEST(PriceQuoteReading, AnswersWithoutAUsablePriceGiveNoQuoteAndSayWhy) {
    // unreadable is true for bodies that are not JSON or where chart, result, meta or the price
    // has the wrong JSON type: an array or object where the other is expected, a string price or a
    // boolean price. It is false for well-formed answers that lack a result, meta or price,
    // including a null price and a result carrying an error object.
    struct Case {
        const char* body;
        bool unreadable;
    } cases[] = {
        {"", true},
        {"not json{", true},
        {"[1,2]", true},
        {R"({"chart":[]})", true},
        {R"({"chart":{"result":{"meta":{"regularMarketPrice":1}}}})", true},
        {R"({"chart":{"result":[null]}})", true},
        {R"({"chart":{"result":[{"meta":[]}]}})", true},
        {R"({"chart":{"result":[{"meta":{"regularMarketPrice":"12.5"}}]}})", true},
        {R"({"chart":{"result":[{"meta":{"regularMarketPrice":true}}]}})", true},
        {R"({"finance":{}})", false},
        {R"({"chart":null})", false},
        {R"({"chart":{"result":null,"error":{"code":"Not Found"}}})", false},
        {R"({"chart":{"result":[]}})", false},
        {R"({"chart":{"result":[{}]}})", false},
        {R"({"chart":{"result":[{"meta":null}]}})", false},
        {R"({"chart":{"result":[{"meta":{"previousClose":10}}]}})", false},
        {R"({"chart":{"result":[{"meta":{"regularMarketPrice":null}}]}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        QuoteReading r = read_quote(c.body, "SYM");
        EXPECT_FALSE(r.quote);
        // Both kinds must carry a reason text, so a caller can always say why no quote came back.
        EXPECT_FALSE(r.failure.empty());
        EXPECT_EQ(r.unreadable, c.unreadable);
    }
}

// Outside text is cut: the 130-character symbol to 120 for company_name, the 4-letter currency to
// 3, and 22 two-byte 'Ä' to 20. The market state cut counts characters: a byte count would leave
// only 10 of them.
TEST(PriceQuoteReading, OutsideTextIsCutToTheCacheColumns) {
    std::string name(130, 'n');
    QuoteReading r =
        read_quote(chart(R"({"regularMarketPrice":1,"symbol":")" + name +
                         R"(","currency":"GBPX","marketState":"ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ"})"),
                   "SYM");
    ASSERT_TRUE(r.quote);
    EXPECT_EQ(r.quote->company_name, std::string(120, 'n'));
    EXPECT_EQ(r.quote->currency, "GBP");
    EXPECT_EQ(r.quote->market_state, "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ");  // 20 characters, not bytes
}

// Letters, digits, '-' and '.' pass through unchanged; every other character is percent-encoded in
// uppercase hex. This keeps "A/../B?C#D" a single path segment, with no extra segment, query or
// fragment; a space becomes %20 and '%' itself becomes %25.
TEST(PriceChartPath, EncodesEverythingButUnreservedCharacters) {
    struct Case {
        const char* symbol;
        const char* path;
    } cases[] = {
        {"AAPL", "/v8/finance/chart/AAPL"},
        {"BRK-B", "/v8/finance/chart/BRK-B"},
        {"RY.TO", "/v8/finance/chart/RY.TO"},
        {"^GSPC", "/v8/finance/chart/%5EGSPC"},
        {"EURUSD=X", "/v8/finance/chart/EURUSD%3DX"},
        {"A/../B?C#D", "/v8/finance/chart/A%2F..%2FB%3FC%23D"},
        {"A B%", "/v8/finance/chart/A%20B%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(chart_path(c.symbol), c.path);
    }
}

TEST(PriceAnswers, SerializeInTheirDocumentedShape) {
    // Aggregate order is price, previous_close, day_change, day_change_pct, company_name,
    // currency, market_state, which is also the key order of the serialized quote; doubles keep a
    // ".0".
    Quote q{110, 100, 10, 10, "ACME", "USD", "CLOSED"};
    EXPECT_EQ(dump_json(prices_json({{"ACME", q}})),
              R"({"ACME":{"price":110.0,"previous_close":100.0,"day_change":10.0,)"
              R"("day_change_pct":10.0,"company_name":"ACME","currency":"USD",)"
              R"("market_state":"CLOSED"}})");
    // Fields are the refreshed symbols, the skipped symbols and an error count; a
    // value-initialized result still writes both arrays and a 0.
    EXPECT_EQ(dump_json(refresh_result_json({{"A"}, {"B", "C"}, 2})),
              R"({"refreshed":["A"],"skipped":["B","C"],"errors":2})");
    EXPECT_EQ(dump_json(refresh_result_json({})), R"({"refreshed":[],"skipped":[],"errors":0})");
    // A valid check adds name, price and currency taken from the quote. An invalid one without a
    // quote writes only valid and symbol, and it has no error key while the error text is empty.
    EXPECT_EQ(dump_json(ticker_check_json({true, "ACME", q, ""})),
              R"({"valid":true,"symbol":"ACME","name":"ACME","price":110.0,"currency":"USD"})");
    EXPECT_EQ(dump_json(ticker_check_json({false, "NOPE", std::nullopt, ""})),
              R"({"valid":false,"symbol":"NOPE"})");
    // An empty symbol is answered without a request.
    for (const char* blank : {"", "   "}) {
        // "   " comes back with symbol "", so validate_ticker trims before it checks for
        // emptiness.
        SCOPED_TRACE(blank);
        EXPECT_EQ(dump_json(ticker_check_json(validate_ticker(blank))),
                  R"({"valid":false,"symbol":"","error":"empty symbol"})");
    }
}
