/*
 * Stores, reads and serializes savings plans and their month rows through a db::Session.
 * load_active_plan and load_plan_months read the rows, and serialize_budget_plan nests the
 * serialized months under the plan. create_plan first deactivates the active plans and then writes
 * the new plan with its months. check_in completes one month row, then writes the plan's new
 * running total and streak. The two writers share the plan id and, in create_plan, one timestamp
 * between the plan and its months.
 */
#include "core/budget/plans.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"

namespace tillhaven::budget {

namespace {

// A NULL column stays nullopt rather than false, so the serializers can emit JSON null for it.
std::optional<bool> opt_bool(const db::Statement& st, int i) {
    if (st.is_null(i)) return std::nullopt;
    return st.col_int(i) != 0;
}

// Empty or unparsable stored text reads as {} instead of failing the whole response.
Json stored_object(const std::string& text) {
    auto v = parse_json(text);
    return v ? *v : Json::object();
}

// An absent value becomes JSON null and a present one its plain JSON value.
Json opt_json(const std::optional<bool>& v) {
    return v ? Json(*v) : Json();
}

template <class T>
Json opt_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json();
}

}  // namespace

std::optional<BudgetPlan> load_active_plan(db::Session& s) {
    // Ties in creation time (a fixed clock, or two plans within one tick) go to the later row.
    auto st = s.prepare(
        "SELECT id, goal_amount, goal_months, start_month, total_saved, streak_count "
        "FROM budget_plans WHERE is_active = 1 ORDER BY created_at DESC, id DESC LIMIT 1");
    // No active plan at all gives nullopt, not an error.
    if (!st.step()) return std::nullopt;
    return BudgetPlan{st.col_int(0),  st.col_opt_double(1), st.col_opt_int(2),
                      st.col_json(3), st.col_opt_double(4), st.col_opt_int(5)};
}

bool plan_exists(db::Session& s, std::int64_t plan_id) {
    auto st = s.prepare("SELECT 1 FROM budget_plans WHERE id = ?");
    st.bind(1, plan_id);
    // A row is found only when the id exists, whatever its is_active value.
    return st.step();
}

std::vector<BudgetMonth> load_plan_months(db::Session& s, std::int64_t plan_id) {
    auto st = s.prepare(
        "SELECT id, month_key, targets, actuals, is_complete, is_over, saved_amount, coach_note "
        "FROM budget_months WHERE plan_id = ? ORDER BY id");
    st.bind(1, plan_id);
    std::vector<BudgetMonth> out;
    // NULL targets or actuals become empty strings, which stored_object later reads as {}.
    while (st.step())
        out.push_back({st.col_int(0), st.col_json(1), st.is_null(2) ? "" : st.col_text(2),
                       st.is_null(3) ? "" : st.col_text(3), opt_bool(st, 4), opt_bool(st, 5),
                       st.col_opt_double(6), st.col_json(7)});
    return out;
}

Json serialize_budget_month(const BudgetMonth& m) {
    return {{"month_key", m.month_key},
            {"targets", stored_object(m.targets)},
            {"actuals", stored_object(m.actuals)},
            {"is_complete", opt_json(m.is_complete)},
            {"is_over", opt_json(m.is_over)},
            {"saved_amount", opt_json(m.saved_amount)},
            {"coach_note", m.coach_note}};
}

Json serialize_budget_plan(const BudgetPlan& plan, const std::vector<BudgetMonth>& months) {
    Json out = {{"id", plan.id},
                {"goal_amount", opt_json(plan.goal_amount)},
                {"goal_months", opt_json(plan.goal_months)},
                {"start_month", plan.start_month},
                {"total_saved", opt_json(plan.total_saved)},
                {"streak_count", opt_json(plan.streak_count)},
                {"months", Json::array()}};
    for (const BudgetMonth& m : months) out["months"].push_back(serialize_budget_month(m));
    return out;
}

std::int64_t create_plan(db::Session& s, double goal_amount, std::int64_t goal_months,
                         const Json& start_month, const std::vector<NewPlanMonth>& months) {
    // This must run before the insert, or it would also deactivate the new plan, and then no plan
    // would read as active.
    s.prepare("UPDATE budget_plans SET is_active = 0 WHERE is_active = 1").run();
    // The plan and every one of its months get this same creation time.
    const std::string now = clock::db_now();
    auto plan = s.prepare(
        "INSERT INTO budget_plans (name, goal_amount, goal_months, start_month, total_saved, "
        "streak_count, is_active, created_at) VALUES ('Main', ?, ?, ?, 0.0, 0, 1, ?)");
    plan.bind(1, goal_amount).bind(2, goal_months).bind_json(3, start_month).bind(4, now);
    plan.run();
    // This is read right after the plan insert, because each month insert below would replace
    // last_insert_rowid.
    const std::int64_t id = s.last_insert_rowid();
    for (const NewPlanMonth& m : months) {
        auto st = s.prepare(
            "INSERT INTO budget_months (plan_id, month_key, targets, actuals, is_complete, "
            "is_over, saved_amount, coach_note, created_at) "
            "VALUES (?, ?, ?, '{}', 0, 0, 0.0, '', ?)");
        // New months start with empty actuals, not complete, not over and nothing saved, and
        // check_in fills these in later.
        st.bind(1, id).bind_json(2, m.month_key).bind(3, dump_json(m.targets)).bind(4, now);
        st.run();
    }
    return id;
}

// With no grace period, a streak of 3 goes to 4 on plan and to 2 over plan, and a streak of 0 over
// plan stays at 0.
std::int64_t next_streak(std::int64_t streak, bool is_over, bool grace_period) {
    if (grace_period) return streak;
    return is_over ? std::max<std::int64_t>(0, streak - 1) : streak + 1;
}

CheckInResult check_in(db::Session& s, std::int64_t plan_id, const CheckIn& c) {
    s.begin_write();
    CheckInResult r;
    {
        auto st = s.prepare("SELECT total_saved, streak_count FROM budget_plans WHERE id = ?");
        st.bind(1, plan_id);
        // The early returns come before any update, so a missing plan or month leaves both tables
        // untouched, and only the status is set.
        if (!st.step()) return {CheckInResult::kNoPlan};
        // NULL totals and streaks count as 0, so the first check-in on such a plan starts from
        // zero.
        r.total_saved = st.is_null(0) ? 0.0 : st.col_double(0);
        r.streak = st.is_null(1) ? 0 : st.col_int(1);
    }
    std::int64_t month_id = 0;
    {
        // When several month rows share a key, only the one with the lowest id is updated.
        auto st = s.prepare(
            "SELECT id FROM budget_months WHERE plan_id = ? AND month_key = ? ORDER BY id LIMIT 1");
        st.bind(1, plan_id).bind_json(2, c.month_key);
        if (!st.step()) return {CheckInResult::kNoMonth};
        month_id = st.col_int(0);
    }
    auto month = s.prepare(
        "UPDATE budget_months SET actuals = ?, is_complete = 1, is_over = ?, saved_amount = ?, "
        "coach_note = ? WHERE id = ?");
    month.bind(1, dump_json(c.actuals)).bind(2, c.is_over).bind(3, c.saved_amount);
    month.bind_json(4, c.coach_note).bind(5, month_id);
    month.run();

    // The total grows by the sent amount even when this month was already complete, so a repeated
    // check-in adds its amount again.
    r.total_saved += c.saved_amount;
    // Two huge savings can add up past the largest double; an infinity would poison the total.
    if (!std::isfinite(r.total_saved))
        throw NumberRangeError("saved_amount would make the plan's total not finite");
    // The streak moves from the stored value, for example stored 5, over plan, no grace period: 4
    // is written.
    r.streak = next_streak(r.streak, c.is_over, c.grace_period);
    auto plan = s.prepare("UPDATE budget_plans SET total_saved = ?, streak_count = ? WHERE id = ?");
    plan.bind(1, r.total_saved).bind(2, r.streak).bind(3, plan_id);
    plan.run();
    return r;
}

}  // namespace tillhaven::budget
