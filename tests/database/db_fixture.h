/*
 * A test fixture that points the database session at a new file in a fresh temporary folder before
 * each test. After the test it closes this thread's session and deletes the folder.
 */
#pragma once
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "support/api_client.h"

namespace tillhaven::test {

// Each test gets a database file of its own.
class FreshDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("tillhaven-db");
        db::Session::set_database_path(dir_ / "tillhaven.db");
    }
    void TearDown() override {
        db::db_session().close();
        std::filesystem::remove_all(dir_);
    }
    // Returns the first column of the first row, so the query must yield at least one row.
    std::int64_t count(db::Session& s, const std::string& sql) {
        auto st = s.prepare(sql);
        st.step();
        return st.col_int(0);
    }
    std::filesystem::path dir_;
};

}  // namespace tillhaven::test
