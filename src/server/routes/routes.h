#pragma once
// One registration function per route group; each group's routes live in routes/<group>.cpp.
#include "server/http.h"

namespace tillhaven::server {

void register_transactions_routes(Router::Group g);
void register_accounts_routes(Router::Group g);
void register_categories_routes(Router::Group g);
void register_investments_routes(Router::Group g);
// Positions, gains, tax, prices and the allocation reading, mounted by the investments group.
void register_portfolio_routes(Router::Group g);
void register_networth_routes(Router::Group g);
void register_byb_routes(Router::Group g);
void register_trip_routes(Router::Group g);
void register_utility_routes(Router::Group g);
void register_budget_routes(Router::Group g);
void register_debt_routes(Router::Group g);
// A debt's ledger, its checking links, recurring payments and drafts: under the debt prefix, and
// the link made from a checking transaction under the transactions prefix.
void register_debt_ledger_routes(Router::Group debt, Router::Group transactions);
// The decision routes, mounted by the debt group under its prefix.
void register_decision_routes(Router::Group g);
// The recent-charge lesson, mounted by the transactions group under its prefix.
void register_lesson_route(Router::Group g);
void register_achievements_routes(Router::Group g);
void register_settings_routes(Router::Group g);
// Household facts, mounted by the settings group under its prefix.
void register_household_routes(Router::Group g);
void register_ai_routes(Router::Group g);
void register_backup_routes(Router::Group g);
void register_import_routes(Router::Group g);
void register_bank_import_routes(Router::Group g);
void register_auto_import_routes(Router::Group g);
void register_sinking_funds_routes(Router::Group g);
void register_proactive_routes(Router::Group g);
void register_trophies_routes(Router::Group g);
void register_college_funds_routes(Router::Group g);
void register_gift_routes(Router::Group g);
void register_historian_routes(Router::Group g);

}  // namespace tillhaven::server
