#pragma once
// Fixtures written straight into the in-process server's database, and a fixed clock: for tests
// whose figures rest on small dated ledgers.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/database/session.h"
#include "server/live_app.h"

namespace tillhaven::test {

// The application clock fixed at a local date-time for the scope.
struct FixedClock {
    explicit FixedClock(const char* local_iso) { clock::set_fixed_now(local_iso); }
    ~FixedClock() { clock::set_fixed_now(std::nullopt); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

// An environment variable set for the scope (the outside hosts tests point at their fakes).
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    const char* name_;
};

// One statement with its parameters, committed.
inline void sql(const std::string& text, const std::vector<Json>& params = {}) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    auto st = s->prepare(text);
    for (size_t i = 0; i < params.size(); ++i) st.bind_json(static_cast<int>(i) + 1, params[i]);
    st.run();
    s->commit();
}

// The first column of the first row.
inline std::int64_t scalar(const std::string& text, const std::vector<Json>& params = {}) {
    live();
    db::SessionScope s;
    auto st = s->prepare(text);
    for (size_t i = 0; i < params.size(); ++i) st.bind_json(static_cast<int>(i) + 1, params[i]);
    st.step();
    return st.col_int(0);
}

}  // namespace tillhaven::test
