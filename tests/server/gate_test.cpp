// A restore runs alone: it must get its turn while other requests keep arriving.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;

TEST(DatabaseGate, RestoreIsNotStarvedByAStreamOfRequests) {
    Json made = live().post_json("/api/backup", Json::object()).json();
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string name = made["data"]["filename"];

    Json account = live().post_json("/api/accounts", {{"name", "Gate test"}}).json();
    ASSERT_EQ(account["ok"], true) << account.dump();
    const std::string txn = dump_json({{"date", "2026-01-05"},
                                       {"account_id", account["data"]["id"]},
                                       {"description", "gate"},
                                       {"amount", 3}});
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 16; ++i)
        readers.emplace_back([&, i] {
            // Kept-alive connections, so that the reads overlap without gaps.
            httplib::Client cli("127.0.0.1", live().port());
            cli.set_keep_alive(true);
            const httplib::Headers token{{"X-QX-Token", server::session_token()}};
            while (!stop) {
                if (i % 2)
                    cli.Get("/api/transactions?per_page=5", token);
                else
                    cli.Post("/api/transactions", token, txn, "application/json");
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto restore = std::async(std::launch::async, [&] {
        return live().post_json("/api/backup/restore", {{"filename", name}});
    });
    // A generous bound: the restore itself takes milliseconds; a starved one never finishes
    // while the others go on.
    const bool done = restore.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    stop = true;
    for (auto& t : readers) t.join();
    ASSERT_TRUE(done) << "the restore was still waiting after 30 s of other requests";
    EXPECT_EQ(restore.get().status, 200);
}
