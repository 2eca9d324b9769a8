// Pricing a decision: the named-money machinery, the two solvers, the save-first plan and the
// do-nothing note, on the simulator's worked portfolio.
#include "core/solution/pricing.h"

#include <gtest/gtest.h>

#include "common/text.h"

using namespace tillhaven;
using namespace tillhaven::solution;

namespace {

// Sets only balance, yearly percent rate, minimum payment and name; other Card members such as
// is_pslf or is_lease keep their defaults.
Card card(double balance, double rate, double minimum, std::string name) {
    Card c;
    c.balance = balance;
    c.rate = rate;
    c.minimum = minimum;
    c.name = std::move(name);
    return c;
}

// Visa 1000 at 24 % minimum 50, Store 500 at 12 % minimum 25: 9 months at a budget of 200.
const std::vector<Card> kPortfolio = {card(1000, 24, 50, "Visa"), card(500, 12, 25, "Store")};
// Passed as both month arguments of every solver call in this file, so all simulations share one
// starting month.
const std::optional<std::string> kJan = "2026-01";
// Members run name, budgeted, max_observed, min_observed, months_observed. Room is budgeted minus
// the worst month, so Restaurants frees 300 - 220 = 80 and Clothing 100 - 60 = 40.
const std::vector<Category> kCategories = {{"Restaurants", 300, 220, 150, 6},
                                           {"Clothing", 100, 60, 10, 5}};
// Members run name, monthly, category. Both charges are unprotected, so together they can free 40
// + 15.99 = 55.99 a month.
const std::vector<Recurring> kRecurring = {{"StreamCo", 15.99, "Streaming Video"},
                                           {"GymCo", 40, "Gym / Fitness"}};

// Only kind, name and monthly are set, which is all the cover search and _best_named read from a
// candidate.
Candidate realloc(std::string name, double monthly) {
    Candidate c;
    c.kind = CandidateKind::reallocation;
    c.name = std::move(name);
    c.monthly = monthly;
    return c;
}

std::vector<std::string> names(const std::vector<Candidate>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.name);
    return out;
}

std::vector<std::string> kinds(const std::vector<Path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.kind);
    return out;
}

// Returns a pointer into paths, so it is valid only while that vector lives; nullptr means no path
// of that kind was offered.
const Path* find_path(const std::vector<Path>& paths, const std::string& kind) {
    for (const auto& p : paths)
        if (p.kind == kind) return &p;
    return nullptr;
}

// Fixes the worked portfolio and month. Passing {} for categories or recurring removes that source
// of named money, which leaves only the levers that need the debts alone.
OneTimeSolution one_time(double cost, double budget = 200,
                         const std::string& strategy = "avalanche",
                         const std::vector<Category>& categories = kCategories,
                         const std::vector<Recurring>& recurring = kRecurring) {
    return solve_one_time_cost(kPortfolio, budget, cost, strategy, kJan, kJan, categories,
                               recurring);
}

// cost is the new monthly commitment and replaces is what it stands in for; the solver works on
// the net of cost minus replaces.
MonthlySolution monthly(double cost, double replaces = 0) {
    return solve_monthly_cost(kPortfolio, 200, cost, replaces, "avalanche", kJan, kJan, kCategories,
                              kRecurring);
}

}  // namespace

// A name is protected when, after trimming and lower-casing, it contains a floor word or a floor
// word contains it. "" and a missing name are not protected, while "   " is.
TEST(NecessityFloor, MatchesEitherWayAfterTrimmingAndLowerCasing) {
    struct Case {
        std::optional<std::string> name;
        bool is;
    } cases[] = {
        {"Gas", true},  // inside "gas / electric"
        {"Me", true},   // inside "medical"
        {"   ", true},  // blanks trim to nothing, which every word contains
        {"  RENT ", true},
        {"Kids Activities", true},  // "kids" is inside it
        {"Home Insurance", true},
        {"Restaurants", false},
        {"Clothing", false},
        {"Subscriptions", false},
        {"Gym / Fitness", false},
        {"Entertainment", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(missing)"));
        EXPECT_EQ(is_protected(c.name), c.is);
        if (c.name) {
            // Both overloads, optional and plain string, must agree on every present name.
            EXPECT_EQ(is_protected(*c.name), c.is);
        }
    }
    EXPECT_TRUE(is_protected("Dental"));
    // The floor size and its version are pinned together; the same version reaches the solver JSON
    // as floor_version.
    EXPECT_EQ(NECESSITY_FLOOR.size(), 36u);
    EXPECT_EQ(NECESSITY_FLOOR_VERSION, "2");
}

// Room is budgeted minus max_observed, rounded to cents. It is kept only when both figures exist,
// the name is nonempty and unprotected, months_observed is at least 3 and room is at least 5.00.
// The list is ordered largest first with ties in input order. Hobbies' 60 - 20.004 = 39.996 rounds
// to 40.00 and, since it is listed first, ranks ahead of Books' equal 40.
TEST(Headroom, OnlyMeasuredUnprotectedRoomOfFiveDollarsOrMoreLargestFirst) {
    const std::vector<Category> input = {
        {"Exactly Five", 105, 100, 0, 3},    // room 5.00 is material
        {"Just Under", 104.99, 100, 0, 12},  // 4.99 is not
        {"Two Months", 500, 0, 0, 2},        // too few months whatever the room
        {"No Count", 500, 0, 0, 0},          // a missing count reads as 0
        {"Rent", 2000, 1500, 1500, 12},      // protected
        {"", 300, 0, 0, 6},                  // no name
        {"No Budget", std::nullopt, 10, 0, 6},
        {"No Worst", 300, std::nullopt, 0, 6},
        {"Hobbies", 60, 20.004, 5, 4},  // room rounded to cents
        {"Books", 45, 5, 0, 3},         // ties keep input order
        {"Restaurants", 300, 220, 150, 6},
    };
    const auto out = _headroom(input);
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"Restaurants", "Hobbies", "Books", "Exactly Five"}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, CandidateKind::reallocation);
    EXPECT_DOUBLE_EQ(out[0].monthly, 80.0);
    EXPECT_DOUBLE_EQ(out[0].budgeted, 300.0);
    EXPECT_DOUBLE_EQ(out[0].worst, 220.0);
    EXPECT_EQ(out[0].months_observed, 6);
    EXPECT_DOUBLE_EQ(out[1].monthly, 40.0);
    EXPECT_DOUBLE_EQ(out[3].monthly, 5.0);
    // A reallocation serializes in this key order, carrying its budget, worst month and month
    // count so the detail text can be rebuilt from them.
    EXPECT_EQ(to_json(out[0]).dump(),
              R"({"kind":"reallocation","name":"Restaurants","monthly":80.0,"budgeted":300.0,)"
              R"("worst":220.0,"months_observed":6})");
}

// A charge is kept only with a nonempty, unprotected category, a nonempty name and a monthly of at
// least 5, ordered largest first. A missing category counts as protected, and "" is dropped as
// well.
TEST(Trims, OnlyCategorizedUnprotectedChargesOfFiveDollarsOrMoreLargestFirst) {
    const std::vector<Recurring> input = {
        {"StreamCo", 15.99, "Streaming Video"},
        {"Mystery", 90, std::nullopt},  // no category counts as protected
        {"Blank", 90, ""},
        {"PowerCo", 120, "Utilities"},  // protected category
        {"Tiny", 4.99, "Apps"},
        {"Unknown", std::nullopt, "Apps"},
        {"", 50, "Apps"},
        {"GymCo", 40, "Gym / Fitness"},
        {"Cloud", 5, "Apps"},
    };
    const auto out = _trims(input);
    EXPECT_EQ(names(out), (std::vector<std::string>{"GymCo", "StreamCo", "Cloud"}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(to_json(out[1]).dump(),
              R"({"kind":"trim","name":"StreamCo","monthly":15.99,"category":"Streaming Video"})");
}

// Only the first candidates are looked at (8 by default), and at most a few are combined (3 by
// default). The fewest items whose sum reaches the need win, and among those the cheapest total.
// For 40, 30, 24, 15 against 50, no single item covers; the covering pairs are 70, 64, 55 and 54,
// so B+C at 54 is chosen. A need that is zero, negative or missing gets no cover.
TEST(SmallestCover, FewestItemsThenCheapestFromTheFirstEight) {
    const auto pool = [](std::vector<double> amounts) {
        std::vector<Candidate> out;
        for (size_t i = 0; i < amounts.size(); ++i)
            out.push_back(realloc(std::string(1, static_cast<char>('A' + i)), amounts[i]));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<double> amounts;
        std::optional<double> needed;
        std::vector<std::string> chosen;  // empty: no cover
        double total;
    } cases[] = {
        {"one item is enough: the cheapest that covers", {80, 60, 40}, 50, {"B"}, 60},
        {"an exact cover counts", {80, 50}, 50, {"B"}, 50},
        {"two items before a third: the cheapest pair", {40, 30, 24, 15}, 50, {"B", "C"}, 54},
        {"equal totals keep the first", {30, 25, 25, 5}, 50, {"B", "C"}, 50},
        {"three at most", {20, 20, 20, 20}, 70, {}, 0},
        {"nothing covers", {10, 10}, 50, {}, 0},
        {"cents summed then rounded", {40, 15.99}, 50, {"A", "B"}, 55.99},
        {"only the first eight are looked at", {1, 1, 1, 1, 1, 1, 1, 1, 500}, 50, {}, 0},
        {"nothing needed", {80}, 0, {}, 0},
        {"a negative need", {80}, -5, {}, 0},
        {"no need given", {80}, std::nullopt, {}, 0},
        {"no candidates", {}, 50, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cover = _smallest_cover(pool(c.amounts), c.needed);
        if (c.chosen.empty()) {
            EXPECT_FALSE(cover);
            continue;
        }
        ASSERT_TRUE(cover);
        EXPECT_EQ(names(cover->chosen), c.chosen);
        EXPECT_DOUBLE_EQ(cover->total, c.total);
    }
    // The limits are parameters.
    EXPECT_TRUE(_smallest_cover(pool({20, 20, 20, 20}), 70, 4));
    // The fourth argument widens the look to 9 candidates, which brings the 500 into reach.
    EXPECT_TRUE(_smallest_cover(pool({1, 1, 1, 1, 1, 1, 1, 1, 500}), 50, 3, 9));
}

// _best_named takes the cover of the target when one exists and otherwise the largest candidate
// alone. It calls the evaluator once with the freed amount and offers the result only when
// months_delta is present and below the last argument: -1 and 2 pass against 3, while 3 and a
// missing value do not.
TEST(BestNamed, CoverOrLargestAloneAndOnlyWhenTheDelayShrinks) {
    const std::vector<Candidate> pool = {realloc("Big", 80), realloc("Small", 40)};
    std::vector<double> evaluated;
    // Each evaluator records every amount it is asked to simulate and reports a fixed
    // months_delta, so the test can see what was simulated.
    auto delay_of = [&](std::optional<int> months) {
        return [&evaluated, months](double freed) {
            evaluated.push_back(freed);
            Impact i;
            i.months_delta = months;
            return i;
        };
    };
    // An empty pool is refused before any simulation runs.
    EXPECT_FALSE(_best_named({}, 50.0, delay_of(0), 3));
    EXPECT_TRUE(evaluated.empty());

    // Small's 40 does not reach 50, so Big alone is the cheapest single cover.
    auto covered = _best_named(pool, 50.0, delay_of(-1), 3);
    ASSERT_TRUE(covered);
    EXPECT_EQ(names(covered->chosen), std::vector<std::string>{"Big"});
    EXPECT_DOUBLE_EQ(covered->freed, 80.0);
    EXPECT_EQ(covered->impact.months_delta, -1);

    // Nothing covers 500 (or a missing target): the largest alone, its partial effect is true.
    for (std::optional<double> target : {std::optional<double>(500.0), std::optional<double>()}) {
        evaluated.clear();
        auto partial = _best_named(pool, target, delay_of(2), 3);
        ASSERT_TRUE(partial);
        EXPECT_EQ(names(partial->chosen), std::vector<std::string>{"Big"});
        EXPECT_EQ(evaluated, std::vector<double>{80.0});
    }
    // Money that moves nothing, or cannot be simulated, is not offered.
    EXPECT_FALSE(_best_named(pool, 50.0, delay_of(3), 3));
    EXPECT_FALSE(_best_named(pool, 50.0, delay_of(std::nullopt), 3));
}

// Paths needing no cut come first; within a group, closing paths come before open ones. Next comes
// availability, where a missing value ranks ahead of any month count, and then the smaller
// cost_months. That is why open-big (no availability, cost 3) precedes early (4, cost 5), and
// early precedes late (7, cost 2). The stable sort keeps equal keys in input order, as cut-closes
// and cut-closes-2 show.
TEST(RankKey, NoCutFirstThenClosingThenSoonerThenSmallerDelay) {
    auto path = [](std::string kind, bool cut, bool closes, std::optional<int> available,
                   std::optional<int> cost) {
        Path p;
        p.kind = std::move(kind);
        p.requires_cut = cut;
        p.closes = closes;
        p.available_in_months = available;
        p.cost_months = cost;
        return p;
    };
    std::vector<Path> paths = {
        path("cut-closes", true, true, std::nullopt, 0),
        path("late", false, false, 7, 2),
        path("early", false, false, 4, 5),
        path("open-big", false, false, std::nullopt, 3),
        path("closes", false, true, std::nullopt, -1),
        path("cut-open", true, false, std::nullopt, 1),
        path("cut-closes-2", true, true, std::nullopt, 0),
    };
    std::stable_sort(paths.begin(), paths.end(),
                     [](const Path& a, const Path& b) { return _rank_key(a) < _rank_key(b); });
    EXPECT_EQ(kinds(paths), (std::vector<std::string>{"closes", "open-big", "early", "late",
                                                      "cut-closes", "cut-closes-2", "cut-open"}));
    // An irreversible path that closes still ranks after late, a reversible path that stays open,
    // so reversibility weighs above closing.
    Path irreversible = path("x", false, true, std::nullopt, 0);
    irreversible.reversible = false;
    EXPECT_LT(_rank_key(paths[3]), _rank_key(irreversible));
}

// Amounts round to whole dollars with ties to even: 0.5 goes to 0, 2.5 to 2 and 1234.5 to 1234,
// but 1.5 and 999.5 go up. Grouping adds a comma every three digits, with the minus sign kept in
// front.
TEST(Texts, WholeDollarsTiesToEvenGroupingAndNameLists) {
    struct Money {
        double x;
        const char* plain;
        const char* grouped;
    } money[] = {{55.99, "56", "56"},
                 {0.5, "0", "0"},
                 {1.5, "2", "2"},
                 {2.5, "2", "2"},
                 {999.5, "1000", "1,000"},
                 {1234.5, "1234", "1,234"},
                 {1234567.0, "1234567", "1,234,567"},
                 {-1234.0, "-1234", "-1,234"},
                 {345.0, "345", "345"}};
    for (const auto& m : money) {
        SCOPED_TRACE(m.x);
        EXPECT_EQ(_dollars(m.x), m.plain);
        EXPECT_EQ(_dollars_grouped(m.x), m.grouped);
    }
    // Names join with commas and a final "and", with no comma before "and".
    EXPECT_EQ(_join({}), "");
    EXPECT_EQ(_join({"A"}), "A");
    EXPECT_EQ(_join({"A", "B"}), "A and B");
    EXPECT_EQ(_join({"A", "B", "C"}), "A, B and C");
    EXPECT_EQ(_join({"A", "B", "C", "D"}), "A, B, C and D");
}

// A cost of 600 at a budget of 200 delays payoff by 3 months, and the levers aim at $50/mo.
// Restaurants' 80 covers it and gains a month (-1). Waiting for Visa frees its 50 minimum but only
// in month 7, so it still costs 2 months. The two charges' 55.99 covers but needs a cut. The
// substitution ladder runs from $345, which costs 1 month, down to $169, which costs none. The
// order shown is _rank_key's: no-cut paths first, then closing before open.
TEST(OneTimeSolver, WorkedExamplePathsInRankOrder) {
    const auto s = one_time(600);
    EXPECT_EQ(s.gap_months, 3);
    EXPECT_FALSE(s.honest_no);
    EXPECT_FALSE(s.reason);
    struct Expected {
        const char* kind;
        const char* label;
        const char* detail;
        bool closes;
        int cost_months;
        bool requires_cut;
        std::optional<double> frees;
        std::optional<int> available;
        std::optional<double> amount;
    } expected[] = {
        {"reallocation", "shift $80/mo from Restaurants",
         "Restaurants is budgeted at $300/mo and never went over $220 in 6 months", true, -1, false,
         80.0, std::nullopt, std::nullopt},
        {"timing", "wait for Visa", "Visa clears in month 7, freeing $50/mo", false, 2, false, 50.0,
         7, std::nullopt},
        {"trim", "cut GymCo and StreamCo", "GymCo and StreamCo cost $56/mo between them", true, 0,
         true, 55.99, std::nullopt, std::nullopt},
        {"monthly", "put more toward debt", "$50/mo more holds the date where it is", true, 0, true,
         std::nullopt, std::nullopt, std::nullopt},
        {"substitution", "a version at $345",
         "$345 costs 1 month instead of 3; $169 does not move the date at all", false, 1, true,
         std::nullopt, std::nullopt, 345.0},
    };
    // Asserting the size first keeps expected[i] inside the table.
    ASSERT_EQ(s.paths.size(), std::size(expected));
    for (size_t i = 0; i < s.paths.size(); ++i) {
        const Path& p = s.paths[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.kind);
        EXPECT_EQ(p.kind, e.kind);
        EXPECT_EQ(p.label, e.label);
        EXPECT_EQ(p.detail, e.detail);
        EXPECT_EQ(p.closes, e.closes);
        EXPECT_EQ(p.cost_months, e.cost_months);
        EXPECT_EQ(p.requires_cut, e.requires_cut);
        EXPECT_TRUE(p.reversible);
        EXPECT_EQ(p.frees_monthly, e.frees);
        EXPECT_EQ(p.available_in_months, e.available);
        EXPECT_EQ(p.amount, e.amount);
    }
    // Clothing's 40 alone does not cover the 50 lever; it is the one alternative left.
    EXPECT_EQ(names(s.paths[0].items), std::vector<std::string>{"Restaurants"});
    EXPECT_EQ(names(s.paths[0].alternatives), std::vector<std::string>{"Clothing"});
    EXPECT_EQ(names(s.paths[2].items), (std::vector<std::string>{"GymCo", "StreamCo"}));
    EXPECT_TRUE(s.paths[2].alternatives.empty());
    ASSERT_EQ(s.paths[4].rungs.size(), 2u);
    EXPECT_EQ(s.paths[4].rungs[1].months_delta, 0);
    EXPECT_DOUBLE_EQ(s.paths[4].rungs[1].price, 169.0);
}

TEST(OneTimeSolver, JsonFormsKeepTheirKeyOrder) {
    const Json j = to_json(one_time(600));
    std::vector<std::string> keys;
    // Iterating items() reads the keys in the order they were written, since the key order is part
    // of the answer's shape.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"gap_months", "paths", "honest_no", "floor_version"}));
    EXPECT_EQ(j["floor_version"], "2");
    EXPECT_TRUE(j["honest_no"].is_null());
    EXPECT_EQ(j["paths"][1].dump(),
              R"({"kind":"timing","label":"wait for Visa","detail":"Visa clears in month 7, )"
              R"(freeing $50/mo","closes":false,"cost_months":2,"requires_cut":false,)"
              R"("reversible":true,"frees_monthly":50.0,"available_in_months":7,"items":[],)"
              R"("alternatives":[],"amount":null})");
    // A substitution path writes its rungs under "items", each as months_delta then price.
    EXPECT_EQ(j["paths"][4]["items"].dump(),
              R"([{"months_delta":1,"price":345.0},{"months_delta":0,"price":169.0}])");
    EXPECT_EQ(j["paths"][0]["items"][0]["name"], "Restaurants");
}

// At a budget of 74.99 the 75 of minimums (50 + 25) cannot be met, so no gap exists. A 100 or 0
// cost at 200 leaves the date unchanged. Early answers write reason where full answers write
// floor_version.
TEST(OneTimeSolver, EarlyAnswers) {
    struct Case {
        const char* what;
        double budget, cost;
        const char* json;
    } cases[] = {
        {"budget below the minimums", 74.99, 600,
         R"({"gap_months":null,"paths":[],"honest_no":null,)"
         R"("reason":"the payoff cannot be simulated from what is recorded"})"},
        {"a cost absorbed within the month", 200, 100,
         R"({"gap_months":0,"paths":[],"honest_no":null,"reason":"nothing to close"})"},
        {"no cost", 200, 0,
         R"({"gap_months":0,"paths":[],"honest_no":null,"reason":"nothing to close"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_json(one_time(c.cost, c.budget)).dump(), c.json);
    }
}

// A 300 cost delays payoff by one month, so the ladder has one rung. That rung already holds the
// date, so the path closes at a cost of 0.
TEST(OneTimeSolver, GapOfOneHasASingleSubstitutionRung) {
    const auto s = one_time(300, 200, "avalanche", {}, {});
    EXPECT_EQ(s.gap_months, 1);
    const Path* sub = find_path(s.paths, "substitution");
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->rungs.size(), 1u);
    EXPECT_EQ(sub->detail, "$169 does not move the date at all");
    EXPECT_EQ(sub->label, "a version at $169");
    EXPECT_TRUE(sub->closes);
    EXPECT_EQ(sub->cost_months, 0);
    // Without spending records only the levers that need nothing but the debts are offered.
    EXPECT_EQ(kinds(s.paths), (std::vector<std::string>{"substitution", "monthly"}));
}

// At 2000 the gap is 11 months and only a cheaper version could hold the date, so honest_no
// reports it. The named sources total 80 + 40 + 40 + 15.99 = 175.99. With no categories or
// recurring charges, named_sources is empty and named_total is absent (null in JSON) rather than
// 0.
TEST(OneTimeSolver, HonestNoWhenOnlyASubstitutionWouldHoldTheDate) {
    const auto s = one_time(2000);
    EXPECT_EQ(s.gap_months, 11);
    for (const auto& p : s.paths) EXPECT_TRUE(!p.closes || p.kind == "substitution") << p.kind;
    EXPECT_FALSE(find_path(s.paths, "monthly"));  // no lever within the budget
    const Path* sub = find_path(s.paths, "substitution");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->label, "a version at $1,059");
    EXPECT_EQ(sub->detail,
              "$1,059 costs 5 months instead of 11; $168 does not move the date at all");
    ASSERT_TRUE(s.honest_no);
    EXPECT_EQ(s.honest_no->gap_months, 11);
    ASSERT_TRUE(s.honest_no->nearest_monthly);
    EXPECT_GT(*s.honest_no->nearest_monthly, 200.0);  // beyond the budget: a fact, not an offer
    EXPECT_TRUE(s.honest_no->reachable);
    EXPECT_EQ(names(s.honest_no->named_sources),
              (std::vector<std::string>{"Restaurants", "Clothing", "GymCo", "StreamCo"}));
    EXPECT_EQ(s.honest_no->named_total, 175.99);

    const Json j = to_json(*s.honest_no);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"gap_months", "nearest_monthly", "reachable",
                                              "named_sources", "named_total"}));

    const auto bare = one_time(2000, 200, "avalanche", {}, {});
    ASSERT_TRUE(bare.honest_no);
    EXPECT_TRUE(bare.honest_no->named_sources.empty());
    EXPECT_FALSE(bare.honest_no->named_total);
    EXPECT_TRUE(to_json(*bare.honest_no)["named_total"].is_null());
}

TEST(OneTimeSolver, NamedSourcesAreTheFirstSixButTheTotalCountsAll) {
    std::vector<Category> many;
    // Room is (20 + i) - 10, so 10 through 17, all at least 5 and measured over 4 months.
    for (int i = 0; i < 8; ++i) many.push_back({"Fun " + std::to_string(i), 20.0 + i, 10, 0, 4});
    const auto s = one_time(2000, 200, "avalanche", many, {});
    ASSERT_TRUE(s.honest_no);
    // Only six sources are named, largest first (Fun 7's 17), but named_total sums all eight
    // rooms.
    EXPECT_EQ(s.honest_no->named_sources.size(), 6u);
    EXPECT_EQ(s.honest_no->named_sources.front().name, "Fun 7");
    EXPECT_EQ(s.honest_no->named_total, 108.0);  // 10 + 11 + ... + 17
}

TEST(OneTimeSolver, SeveralCategoriesShareOnePathAndFourOthersAreTheAlternatives) {
    // Eight categories of $30 room each: the offsetting $50/mo of a 600 cost needs two of them.
    std::vector<Category> small;
    // Each category frees 100 - 70 = 30, so one alone misses the 50 and the first pair frees 60.
    for (int i = 1; i <= 8; ++i) small.push_back({strfmt("C%d", i), 100, 70, 60, 6});
    const OneTimeSolution s = one_time(600, 200, "avalanche", small, {});
    const Path* p = find_path(s.paths, "reallocation");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->label, "shift $60/mo from C1 and C2");
    EXPECT_EQ(p->detail,
              "C1 is budgeted at $100/mo and never went over $70 in 6 months; "
              "C2 is budgeted at $100/mo and never went over $70 in 6 months");
    EXPECT_EQ(names(p->items), (std::vector<std::string>{"C1", "C2"}));
    // The next four covering candidates are listed as alternatives; C7 and C8 are left out.
    EXPECT_EQ(names(p->alternatives), (std::vector<std::string>{"C3", "C4", "C5", "C6"}));
    EXPECT_DOUBLE_EQ(*p->frees_monthly, 60.0);
    EXPECT_TRUE(p->closes);
}

// The path's cost is the gap minus the months the other order absorbs: 1 - 1 = 0 closes, while 3 -
// 1 = 2 leaves it open.
TEST(OneTimeSolver, PayoffOrderPathWhenTheOtherOrderAbsorbsPartOfTheDelay) {
    // At a budget of 150 snowball absorbs one month of the delay avalanche would take.
    struct Case {
        double cost;
        int gap;
        const char* detail;
        bool closes;
        int cost_months;
    } cases[] = {{100, 1, "snowball order absorbs 1 of the 1 month", true, 0},
                 {300, 3, "snowball order absorbs 1 of the 3 months", false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        const auto s = one_time(c.cost, 150, "avalanche", {}, {});
        EXPECT_EQ(s.gap_months, c.gap);
        const Path* p = find_path(s.paths, "payoff_order");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->label, "pay in snowball order");
        EXPECT_EQ(p->detail, c.detail);
        EXPECT_EQ(p->closes, c.closes);
        EXPECT_EQ(p->cost_months, c.cost_months);
        EXPECT_FALSE(p->requires_cut);
        EXPECT_FALSE(p->frees_monthly);
    }
    // At 200 the orders take the same months: no path.
    EXPECT_FALSE(find_path(one_time(600).paths, "payoff_order"));
}

// A forgiven loan frees its 100 minimum at forgive_after_months, and the detail then says
// "forgiven" where a paid card says "clears".
TEST(OneTimeSolver, TimingSaysForgivenForAForgivenLoan) {
    Card loan = card(5000, 6, 100, "Loan");
    loan.is_pslf = true;
    loan.forgive_after_months = 3;
    const std::vector<Card> cards = {loan, card(2000, 20, 40, "Visa")};
    const auto s = solve_one_time_cost(cards, 200, 600, "avalanche", kJan, kJan);
    const Path* t = find_path(s.paths, "timing");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->label, "wait for Loan");
    EXPECT_EQ(t->detail, "Loan is forgiven in month 3, freeing $100/mo");
    EXPECT_EQ(t->available_in_months, 3);
}

// A net of 0 or less needs no solving. A 150 commitment leaves 50 against 75 of minimums, so no
// gap can be simulated. after_waiting is enough when its payable figure reaches the gross cost:
// 150 reaches 150, but 275 falls short of 400.
TEST(MonthlySolver, EarlyAnswers) {
    EXPECT_EQ(to_json(monthly(300, 300)).dump(),
              R"({"net_monthly":0.0,"gap_months":0,"paths":[],"honest_no":null,)"
              R"("reason":"the replacement costs no more than what it replaces"})");
    EXPECT_EQ(monthly(0).reason, "the replacement costs no more than what it replaces");

    // 150 a month leaves 50 against 75 of minimums; once Visa clears, its 50 makes it payable.
    const auto s = monthly(150);
    EXPECT_FALSE(s.gap_months);
    EXPECT_EQ(s.reason, "this payment would leave the minimum payments uncovered");
    EXPECT_EQ(
        to_json(s).dump(),
        R"({"net_monthly":150.0,"gap_months":null,"paths":[],"honest_no":{"unaffordable":true,)"
        R"("max_payable_monthly":124.0,"replaces_monthly":0.0,"after_waiting":{"name":"Visa",)"
        R"("available_in_months":7,"frees_monthly":50.0,"max_payable_monthly":150.0,)"
        R"("enough":true}},"reason":"this payment would leave the minimum payments uncovered"})");

    // The payable figures are gross: the replaced amount is added back.
    const auto r = monthly(400, 100);
    EXPECT_DOUBLE_EQ(r.net_monthly, 300.0);
    ASSERT_TRUE(r.honest_no);
    EXPECT_EQ(r.honest_no->max_payable_monthly, 225.0);
    EXPECT_DOUBLE_EQ(r.honest_no->replaces_monthly, 100.0);
    ASSERT_TRUE(r.honest_no->after_waiting);
    EXPECT_FALSE(r.honest_no->after_waiting->enough);
    EXPECT_DOUBLE_EQ(r.honest_no->after_waiting->max_payable_monthly, 275.0);

    // A commitment absorbed without moving the date.
    const auto small = solve_monthly_cost(kPortfolio, 200, 5, 0, "avalanche", kJan, kJan);
    EXPECT_EQ(small.gap_months, 0);
    EXPECT_EQ(small.reason, "nothing to close");
    EXPECT_FALSE(small.honest_no);
}

// A $124/mo commitment delays payoff 16 months. The two no-cut paths lead, with reallocation first
// because it has no availability month; monthly closes, so it precedes the open trim.
// Monthly-solver rungs also carry net_price, and its JSON adds net_monthly at the front.
TEST(MonthlySolver, PathsAimAtTheNetCostAndTheMonthlyPathAlwaysCloses) {
    const auto s = monthly(124);
    EXPECT_EQ(s.gap_months, 16);
    EXPECT_FALSE(s.honest_no);
    EXPECT_FALSE(s.reason);
    EXPECT_EQ(kinds(s.paths), (std::vector<std::string>{"reallocation", "timing", "monthly", "trim",
                                                        "substitution"}));
    // Nothing covers 124: the largest of each pool alone, its partial effect stated.
    EXPECT_EQ(s.paths[0].label, "shift $80/mo from Restaurants");
    EXPECT_EQ(s.paths[0].cost_months, 2);
    EXPECT_FALSE(s.paths[0].closes);
    EXPECT_EQ(s.paths[1].detail, "Visa clears in month 7, freeing $50/mo");
    EXPECT_EQ(s.paths[1].cost_months, 7);
    EXPECT_EQ(s.paths[2].detail, "$124/mo more holds the date where it is");
    EXPECT_TRUE(s.paths[2].closes);
    EXPECT_EQ(s.paths[3].label, "cut GymCo");
    EXPECT_EQ(s.paths[3].detail, "GymCo costs $40/mo");
    EXPECT_EQ(names(s.paths[3].alternatives), std::vector<std::string>{"StreamCo"});
    EXPECT_EQ(s.paths[4].label, "a version at $97/mo");
    EXPECT_EQ(s.paths[4].detail,
              "$97/mo costs 8 months instead of 16; $19/mo does not move the date at all");
    EXPECT_EQ(to_json(s.paths[4])["items"].dump(),
              R"([{"months_delta":8,"price":97.0,"net_price":97.0},)"
              R"({"months_delta":0,"price":19.0,"net_price":19.0}])");

    const Json j = to_json(s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"net_monthly", "gap_months", "paths", "honest_no",
                                              "floor_version"}));
}

// Rungs are searched on the net and priced gross: a net of 19 plus the replaced 10 gives 29, while
// the monthly lever asks for the net 30.
TEST(MonthlySolver, ReplacedCommitmentPricesRungsGrossAndAZeroCeilingStillMakesARung) {
    // 40 replacing 10: net 30, and only 19 of it fits without moving the date.
    const auto s = monthly(40, 10);
    EXPECT_DOUBLE_EQ(s.net_monthly, 30.0);
    EXPECT_EQ(s.gap_months, 1);
    const Path* sub = find_path(s.paths, "substitution");
    ASSERT_TRUE(sub);
    ASSERT_FALSE(sub->rungs.empty());
    const Rung& last = sub->rungs.back();
    EXPECT_EQ(last.months_delta, 0);
    EXPECT_EQ(last.net_price, 19.0);
    EXPECT_DOUBLE_EQ(last.price, 29.0);
    EXPECT_EQ(sub->label, "a version at $29/mo");
    EXPECT_EQ(find_path(s.paths, "monthly")->detail, "$30/mo more holds the date where it is");

    // One interest-free card paid off with no slack: any commitment at all moves the date, so
    // the version that holds it costs exactly what it replaces (a net ceiling of 0).
    const std::vector<Card> exact = {card(1000, 0, 25, "Zero")};
    // 1000 at 0 % paid 100 a month clears in exactly 10 months, so the net 20 costs 3 months and
    // the only rung that holds the date has a net of 0.
    const auto tight = solve_monthly_cost(exact, 100, 30, 10, "avalanche", kJan, kJan);
    EXPECT_EQ(tight.gap_months, 3);
    const Path* t = find_path(tight.paths, "substitution");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rungs.size(), 2u);
    EXPECT_EQ(t->label, "a version at $18/mo");  // 8 net (the search's dollar), plus the 10
    EXPECT_DOUBLE_EQ(t->rungs[1].price, 10.0);
    EXPECT_EQ(t->rungs[1].net_price, 0.0);
    EXPECT_EQ(t->detail, "$18/mo costs 1 month instead of 3; $10/mo does not move the date at all");
    // The one-time solver drops a price of 0: no version of a purchase is free.
    const auto once = solve_one_time_cost(exact, 100, 50, "avalanche", kJan, kJan);
    EXPECT_EQ(once.gap_months, 1);
    EXPECT_FALSE(find_path(once.paths, "substitution"));
}

// monthly is the budget less the 75 of minimums: 200 - 75 = 125. months_to_save rounds price / 125
// up: 500 gives 4, 501 gives 5 and 0.01 gives 1. There is no plan for a price of 0 or below, or
// for a budget under the minimums. A budget exactly at the minimums gives a plan with 0 a month
// and no month count.
TEST(SaveFirstPlan, MonthsToSaveRoundUpAndNullWithoutAPriceOrAPayoff) {
    struct Case {
        double price;
        int months_to_save;
    } cases[] = {{500, 4}, {501, 5}, {125, 1}, {0.01, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price);
        const auto plan = save_first_plan(kPortfolio, 200, c.price, "avalanche", kJan, kJan);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->monthly, 125.0);
        EXPECT_EQ(plan->months_to_save, c.months_to_save);
    }
    const auto plan = save_first_plan(kPortfolio, 200, 600, "avalanche", kJan, kJan);
    ASSERT_TRUE(plan);
    EXPECT_EQ(to_json(*plan).dump(),
              R"({"price":600.0,"monthly":125.0,"months_to_save":5,"months_delta":3,)"
              R"("interest_paying_cash":82})");
    EXPECT_FALSE(save_first_plan(kPortfolio, 200, 0, "avalanche", kJan, kJan));
    EXPECT_FALSE(save_first_plan(kPortfolio, 200, -10, "avalanche", kJan, kJan));
    EXPECT_FALSE(save_first_plan(kPortfolio, 70, 500, "avalanche", kJan, kJan));
    // No money above the minimums: the plan stands, but no month count can be stated.
    const auto none = save_first_plan(kPortfolio, 75, 500, "avalanche", kJan, kJan);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->monthly, 0.0);
    EXPECT_FALSE(none->months_to_save);
}

// free_from_months 9 is the worked portfolio's payoff at 200, and interest_cost 82 matches the
// save-first plan's interest_paying_cash for the same 600. optimal_order appears only when two
// payable debts can be compared. It names the other strategy and its gains: 23 less interest from
// the avalanche side, -23 from the snowball side. The last argument shifts the budget; -150 leaves
// 50, under the minimums, so interest_cost is null.
TEST(DoNothingNote, InterestCostAndTheOptimalOrderOnlyWhenNotSlower) {
    struct Case {
        const char* what;
        std::vector<Card> cards;
        double cost, delta;
        std::string strategy;
        const char* json;
    } cases[] = {
        {"a cost that moves the date", kPortfolio, 600, 0, "avalanche",
         R"({"moves_nothing":false,"interest_cost":82,"free_from_months":9,"optimal_order":)"
         R"({"strategy":"avalanche","alternative":"snowball","months_better":0,"interest_better":23}})"},
        {"the same months may cost more interest", kPortfolio, 0, 0, "snowball",
         R"({"moves_nothing":true,"interest_cost":0,"free_from_months":9,"optimal_order":)"
         R"({"strategy":"snowball","alternative":"avalanche","months_better":0,"interest_better":-23}})"},
        {"a single payable debt", {card(1000, 24, 50, "Visa")}, 100, 0, "avalanche", nullptr},
        {"budget that no longer covers the minimums", kPortfolio, 0, -150, "avalanche",
         R"({"moves_nothing":false,"interest_cost":null,"free_from_months":9,"optimal_order":)"
         R"({"strategy":"avalanche","alternative":"snowball","months_better":0,"interest_better":23}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto note = do_nothing_note(c.cards, 200, c.cost, c.strategy, kJan, kJan, c.delta);
        ASSERT_TRUE(note);
        if (c.json)
            EXPECT_EQ(to_json(*note).dump(), c.json);
        else
            EXPECT_FALSE(note->optimal_order);
    }
    // Beside a lease, one payable debt is still one: no order to compare.
    Card lease = card(3000, 0, 300, "Car");
    lease.is_lease = true;
    const auto with_lease =
        do_nothing_note({card(1000, 24, 50, "Visa"), lease}, 500, 100, "avalanche", kJan, kJan);
    ASSERT_TRUE(with_lease);
    EXPECT_FALSE(with_lease->optimal_order);
    // A budget of 70 is under the 75 of minimums, so no note is given at all.
    EXPECT_FALSE(do_nothing_note(kPortfolio, 70, 0, "avalanche", kJan, kJan));
}

// Snowball pays Small first while avalanche attacks Big's 28 %, so avalanche finishes sooner. The
// note appears only from avalanche's side, with months_better equal to the difference between the
// two payoff month counts.
TEST(DoNothingNote, NoOrderWhenTheOtherIsFaster) {
    // A small high-rate card behind a large low-rate one: snowball is slower here, so from
    // snowball's side avalanche is faster and the note stays silent.
    const std::vector<Card> cards = {card(300, 5, 25, "Small"), card(3000, 28, 60, "Big")};
    const auto s = consequence::simulate_payoff(cards, 200, "snowball", 0, kJan, kJan);
    const auto a = consequence::simulate_payoff(cards, 200, "avalanche", 0, kJan, kJan);
    ASSERT_TRUE(s && a);
    ASSERT_LT(a->months, s->months);
    const auto note = do_nothing_note(cards, 200, 0, "snowball", kJan, kJan);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->optimal_order);
    const auto other = do_nothing_note(cards, 200, 0, "avalanche", kJan, kJan);
    ASSERT_TRUE(other && other->optimal_order);
    EXPECT_EQ(other->optimal_order->months_better, s->months - a->months);
}

// Null entries are dropped, a missing name reads as "", a missing or null figure as absent, and a
// missing months_observed as 0. Input that is not an array, a non-object entry or a wrongly typed
// member throws invalid_argument, while a null document gives an empty list.
TEST(SolutionInputs, FromJsonDropsNullsAndReadsMissingFiguresAsNull) {
    const Json cats = parse_json(R"([null, {"name": "Fun", "budgeted": 100, "max_observed": null},
        {"budgeted": 50, "max_observed": 10, "min_observed": 5, "months_observed": 4}])")
                          .value();
    const auto c = categories_from_json(cats);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Fun");
    EXPECT_EQ(c[0].budgeted, 100.0);
    EXPECT_FALSE(c[0].max_observed);
    EXPECT_EQ(c[0].months_observed, 0);
    EXPECT_EQ(c[1].name, "");
    EXPECT_EQ(c[1].months_observed, 4);
    EXPECT_EQ(c[1].min_observed, 5.0);

    const auto r = recurring_from_json(
        parse_json(R"([{"name": "GymCo", "monthly": 40, "category": null}, null])").value());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].category);
    EXPECT_EQ(r[0].monthly, 40.0);

    EXPECT_TRUE(categories_from_json(Json(nullptr)).empty());
    EXPECT_THROW(categories_from_json(Json::object()), std::invalid_argument);
    EXPECT_THROW(categories_from_json(parse_json(R"([{"budgeted": "lots"}])").value()),
                 std::invalid_argument);
    EXPECT_THROW(recurring_from_json(parse_json(R"([{"name": 5}])").value()),
                 std::invalid_argument);
    EXPECT_THROW(recurring_from_json(parse_json(R"([3])").value()), std::invalid_argument);
}
