// The refresh of 30 stale held tickers against a fake quote host on 127.0.0.1 that answers each
// chart request after 200 ms. Requests go one after another, so 30 × 200 ms = 6 s is the floor:
// the ratio to it is what the engine adds (connections, reading, the cache write). Also the
// refresh when nothing is stale, which a positions load pays every time: one read, no request.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/database/database.h"
#include "core/invest/price_engine.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTickers = 30;
constexpr int kAnswerDelayMs = 200;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "tillhaven-prices-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    setenv("TILLHAVEN_DATA_DIR", (dir / "data").c_str(), 1);
    db::use_default_database();
    db::init_db();

    std::atomic<int> requests{0};
    httplib::Server fake;
    fake.Get(R"(/v8/finance/chart/(.*))", [&requests](const httplib::Request& req,
                                                      httplib::Response& res) {
        ++requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
        res.set_content(R"({"chart":{"result":[{"meta":{"regularMarketPrice":101.5,)"
                        R"("previousClose":100,"symbol":")" +
                            req.matches[1].str() +
                            R"(","currency":"USD","marketState":"REGULAR"}}],"error":null}})",
                        "application/json");
    });
    const int port = fake.bind_to_any_port("127.0.0.1");
    std::thread server([&fake] { fake.listen_after_bind(); });
    setenv("TILLHAVEN_QUOTES_SERVER", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

    {
        db::SessionScope s;
        auto st = s->prepare(
            "INSERT INTO investment_lots (ticker, shares_original, shares_remaining, "
            "cost_basis_per_share, purchase_date, is_closed) VALUES (?, 10, 10, 50, '2025-03-01', "
            "0)");
        for (int i = 0; i < kTickers; ++i) {
            char ticker[8];
            std::snprintf(ticker, sizeof ticker, "T%02d", i);
            st.bind(1, ticker);
            st.run();
            st.reset();
        }
        s->commit();
    }

    invest::RefreshResult result;
    const auto start = Clock::now();
    {
        db::SessionScope s;
        result = invest::refresh_stale_prices(*s);
    }
    const double refresh = seconds_since(start);
    const double floor = kTickers * kAnswerDelayMs / 1000.0;
    std::printf(
        "refresh of %d stale tickers (%zu priced, %d errors, %d requests): %.3f s; "
        "floor %d x %d ms = %.3f s; ratio %.3f; engine's own share %.1f ms per ticker\n",
        kTickers, result.refreshed.size(), result.errors, requests.load(), refresh, kTickers,
        kAnswerDelayMs, floor, refresh / floor, (refresh - floor) * 1000.0 / kTickers);

    // Nothing stale now: the median of many calls.
    std::vector<double> noop;
    for (int i = 0; i < 1001; ++i) {
        const auto t = Clock::now();
        db::SessionScope s;
        invest::refresh_stale_prices(*s);
        noop.push_back(seconds_since(t));
    }
    std::nth_element(noop.begin(), noop.begin() + 500, noop.end());
    std::printf("refresh with nothing stale (%d held): median %.1f us, %d requests in all\n",
                kTickers, noop[500] * 1e6, requests.load());

    fake.stop();
    server.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result.errors == 0 && requests.load() == kTickers ? 0 : 1;
}
