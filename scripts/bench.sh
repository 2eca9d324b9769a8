#!/usr/bin/env bash
# Builds a release binary and prints the benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bench/http_bench.sh build/release
build/release/bench/ledger_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/release/bench/ledger_bench --plans
build/release/bench/parsers_bench
build/release/bench/payoff_bench
build/release/bench/solution_bench
build/release/bench/import_bench
build/release/bench/import_bench --plans
build/release/bench/migrate_bench
build/release/bench/health_bench
build/release/bench/debt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/release/bench/debt_bench --plans
build/release/bench/bootstrap_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/release/bench/export_bench
build/release/bench/decision_bench
build/release/bench/decision_bench --plans
build/release/bench/debt_ledger_bench
build/release/bench/confidence_bench
build/release/bench/confidence_bench --plans
build/release/bench/funds_bench
build/release/bench/funds_bench --plans
build/release/bench/net_worth_bench
build/release/bench/prices_bench
build/release/bench/portfolio_bench
build/release/bench/portfolio_bench --plans
build/release/bench/trips_bench
bench/import_memory.sh build/release
