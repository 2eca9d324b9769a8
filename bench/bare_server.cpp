// The HTTP library with the same connection settings as the product, answering a constant.
// Usage: bare_http_server PORT
#include <httplib.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    httplib::Server svr;
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(120);
    svr.set_keep_alive_max_count(100000);
    svr.new_task_queue = [] { return new httplib::ThreadPool(8); };
    svr.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    return svr.listen("127.0.0.1", std::atoi(argv[1])) ? 0 : 1;
}
