// Every test process gets a fresh temporary folder as its data directory before anything reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/api_client.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto root = tillhaven::test::make_temp_dir("tillhaven-test");
    setenv("TILLHAVEN_DATA_DIR", (root / "data").c_str(), 1);
    setenv("TZ", "America/Chicago", 1);
    tillhaven::test::set_test_root(root);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
