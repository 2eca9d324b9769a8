#pragma once
// Savings plans: a goal amount over a number of months, with a month-by-month record of the
// user's check-ins and a streak of months on plan.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::budget {

// One row of `budget_plans`.
struct BudgetPlan {
    std::int64_t id = 0;
    std::optional<double> goal_amount;
    std::optional<std::int64_t> goal_months;
    Json start_month;  // as stored ("YYYY-MM" text, or null)
    std::optional<double> total_saved;
    std::optional<std::int64_t> streak_count;
};

// One row of `budget_months`. `targets` and `actuals` hold JSON texts whose inner keys belong to
// the frontend.
struct BudgetMonth {
    std::int64_t id = 0;
    Json month_key;
    std::string targets, actuals;
    std::optional<bool> is_complete, is_over;
    std::optional<double> saved_amount;
    Json coach_note;
};

// The plan in force: the newest active one by creation time, or nullopt.
std::optional<BudgetPlan> load_active_plan(db::Session& s);
// Whether a plan (active or not) has the id.
bool plan_exists(db::Session& s, std::int64_t plan_id);
// A plan's month rows in stored order.
std::vector<BudgetMonth> load_plan_months(db::Session& s, std::int64_t plan_id);

// {month_key, targets, actuals, is_complete, is_over, saved_amount, coach_note}, the JSON texts
// parsed back into values (an empty or unreadable text reads as an empty object).
Json serialize_budget_month(const BudgetMonth& month);
// {id, goal_amount, goal_months, start_month, total_saved, streak_count, months}.
Json serialize_budget_plan(const BudgetPlan& plan, const std::vector<BudgetMonth>& months);

struct NewPlanMonth {
    Json month_key;
    Json targets = Json::object();
};

// Makes every active plan inactive and stores the new one (name "Main", nothing saved, no streak)
// with its months, inside the caller's transaction. Returns the new id.
std::int64_t create_plan(db::Session& s, double goal_amount, std::int64_t goal_months,
                         const Json& start_month, const std::vector<NewPlanMonth>& months);

// The streak after one check-in: a grace period holds it, a month on plan adds one, a month over
// plan takes one away but never below zero.
std::int64_t next_streak(std::int64_t streak, bool is_over, bool grace_period);

struct CheckIn {
    Json month_key;
    Json actuals = Json::object();
    bool is_over = false;
    double saved_amount = 0.0;
    Json coach_note = "";
    bool grace_period = false;
};

struct CheckInResult {
    enum Status { kDone, kNoPlan, kNoMonth } status = kDone;
    std::int64_t streak = 0;
    double total_saved = 0.0;
};

// Records the check-in on the plan's month with that key, inside the caller's transaction: the
// month is completed with the sent figures, the plan's total grows by the amount saved and its
// streak moves. Every check-in counts, so checking in a month twice counts it twice.
CheckInResult check_in(db::Session& s, std::int64_t plan_id, const CheckIn& c);

}  // namespace tillhaven::budget
