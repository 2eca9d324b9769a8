/*
 * Implements two one-shot commands. parse reads a whole file into memory, replaces invalid UTF-8,
 * and hands it to bank::detect_and_parse with a PipedWriter as the record sink. The sink writes
 * the bank name and opens the records array on the calling thread, then lets a second thread turn
 * batches of records into JSON while parsing goes on. finish() joins that thread and gives the
 * JsonWriter back, so the caller can close the array and append the warnings. payoff reads one
 * JSON request through run_json_command and dispatches on its "function" field to a consequence
 * routine.
 */
#include "launch/commands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "bank_importer/parsers.h"
#include "common/encoding.h"
#include "common/json.h"
#include "common/json_writer.h"
#include "core/consequence.h"
#include "launch/command_request.h"

namespace tillhaven::launch {

namespace {

// The whole file, read straight into one string.
std::optional<std::string> read_whole_file(const char* path) {
    // Binary mode keeps every byte as it is on disk, with no line-ending translation.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::nullopt;
    std::string bytes;
    char buf[1 << 16];
    size_t n = 0;
    // The size only sizes the reservation: if seeking or ftell fails (ftell gives -1), the loop
    // below still reads everything, with the string regrowing as needed.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0) bytes.reserve(static_cast<size_t>(size));
        std::rewind(f);
    }
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // Taken before fclose, since the stream cannot be queried after it is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return bytes;
}

// Records written to JSON on a second thread while the parser makes the next ones, handed over
// in small batches so that only a few are ever held. The header is written on the calling
// thread; after finish() the writer is the caller's again.
class PipedWriter final : public bank::RecordSink {
  public:
    explicit PipedWriter(JsonWriter& w) : w_(w) {}
    // Reached early only while an exception leaves the parse: stop the thread, drop the rest.
    ~PipedWriter() override { stop(); }

    // The header is written before the thread exists, so the two threads never write to w_ at
    // once. If the parser never calls bank(), no thread starts and finish() and stop() return at
    // once.
    void bank(const std::string& name) override {
        w_.begin_object().key("bank").value(name).key("records").begin_array();
        thread_ = std::thread([this] { run(); });
    }

    // batch_ is touched only by the parsing thread, so it needs no lock; only a full batch crosses
    // to the writing thread.
    void record(bank::ParsedRecord&& rec) override {
        batch_.push_back(std::move(rec));
        if (batch_.size() >= kBatch) hand_over();
    }

    // Writes what is left and takes the writer back; rethrows what failed on the thread.
    void finish() {
        if (!thread_.joinable()) return;
        // Queues the last partial batch before stop(); run() writes every queued batch before it
        // returns on done_.
        hand_over();
        stop();
        // Checked after the join, so error_ is no longer being written by the other thread.
        if (error_) std::rethrow_exception(error_);
    }

  private:
    // With 256 records a batch and at most 8 waiting, plus one being filled and one being written,
    // about 10 × 256 = 2560 records are held at a time.
    static constexpr size_t kBatch = 256;
    static constexpr size_t kQueued = 8;

    // noexcept because the destructor calls it during unwinding. done_ is set under the mutex so
    // run() cannot miss it between its check and its wait.
    void stop() noexcept {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void hand_over() {
        if (batch_.empty()) return;
        std::unique_lock lock(mutex_);
        // Back-pressure: the parser blocks while 8 batches wait, and wakes when run() takes one or
        // records an error.
        changed_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
        if (error_) {
            batch_.clear();  // the writing thread has given up: nothing more can be written
            return;
        }
        queue_.push_back(std::move(batch_));
        lock.unlock();
        changed_.notify_all();
        // A moved-from vector is valid but unspecified, so it is reset before the reservation.
        batch_ = {};
        batch_.reserve(kBatch);
    }

    void run() {
        for (;;) {
            std::vector<bank::ParsedRecord> batch;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || done_; });
                // Returns only once done_ is set and the queue is empty, so batches queued before
                // stop() are still written.
                if (queue_.empty()) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
            }
            // Wakes a parser waiting in hand_over for room in the queue.
            changed_.notify_all();
            try {
                for (const auto& rec : batch) bank::write_json(w_, rec);
            } catch (...) {
                std::lock_guard lock(mutex_);
                // Stored and notified under the lock so a blocked hand_over wakes, sees the error
                // and drops its batch.
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
        }
    }

    JsonWriter& w_;
    std::vector<bank::ParsedRecord> batch_;
    std::deque<std::vector<bank::ParsedRecord>> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace

int parse_command(int argc, char** argv) {
    // main has matched argv[1] as "parse", so the arguments start at argv + 2. Example: "tillhaven
    // parse --pretty a.csv" gives {"--pretty", "a.csv"}; only the first --pretty is removed, so a
    // repeated flag leaves two arguments and the usage message.
    std::vector<std::string_view> args(argv + 2, argv + argc);
    auto flag = std::find(args.begin(), args.end(), "--pretty");
    const bool pretty = flag != args.end();
    if (pretty) args.erase(flag);
    if (args.size() != 1) {
        std::cerr << "usage: tillhaven parse [--pretty] FILE\n";
        return 2;
    }
    // The view covers a whole argv string, so data() is null-terminated.
    const char* path = args[0].data();
    std::optional<std::string> bytes = read_whole_file(path);
    if (!bytes) {
        std::cerr << "tillhaven parse: cannot open " << path << "\n";
        return 2;
    }
    // Records are written as they are made: a large file's records are never held at once.
    JsonWriter w(pretty ? 2 : -1, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    try {
        PipedWriter writer(w);
        bank::ParseResult result;
        {
            // Read as the import preview reads an upload: UTF-8, invalid bytes replaced.
            std::string replaced;
            if (!is_valid_utf8(*bytes)) replaced = utf8_replace_invalid(*bytes);
            // replaced stays empty when the bytes are already valid, and then the original string
            // is parsed.
            result = bank::detect_and_parse(replaced.empty() ? *bytes : replaced, path, writer);
        }
        // Frees the file's bytes while the writing thread may still be draining records.
        bytes.reset();
        // Must come before end_array: until the join, the writing thread may still be writing
        // records to w.
        writer.finish();
        w.end_array().key("warnings").begin_array();
        for (const auto& warning : result.warnings) w.value(warning);
        w.end_array().end_object();
        w.flush();
    } catch (const std::exception& e) {
        // Only a machine out of memory or threads gets here; what was written is incomplete.
        std::fflush(stdout);
        std::cerr << "\ntillhaven parse: " << e.what() << "\n";
        return 1;
    }
    std::fputs("\n", stdout);
    // Status 1 when the final flush or any earlier write to standard output failed, such as a
    // closed pipe.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

namespace {

using namespace consequence;

// Optional numbers default to 0.0 where a default is passed. An empty result from simulate_payoff
// or minimums_only becomes a JSON null.
Json run_payoff(const Json& body) {
    if (!body.is_object()) throw std::invalid_argument("the request must be a JSON object");
    CommandRequest r{body};
    const std::string fn = r.text("function").value_or("");
    if (fn == "simulate_payoff") {
        auto res = simulate_payoff(r.cards(), r.number("budget"), r.strategy(),
                                   r.number("one_time_cost", 0.0), r.text("today_key"),
                                   r.text("start_month"), r.number("one_time_extra", 0.0));
        return res ? to_json(*res) : Json();
    }
    if (fn == "extra_above_minimums")
        return optional_json(extra_above_minimums(r.cards(), r.number("budget")));
    if (fn == "decision_impact")
        return to_json(decision_impact(r.cards(), r.number("budget"),
                                       r.number("monthly_delta", 0.0),
                                       r.number("one_time_cost", 0.0), r.strategy(),
                                       r.text("today_key"), r.text("start_month")));
    if (fn == "affordable_one_time")
        return optional_json(affordable_one_time(
            r.cards(), r.number("budget"), r.number("one_time_cost"), r.strategy(),
            r.text("today_key"), r.text("start_month"), r.number("max_delay_months", 0.0)));
    if (fn == "affordable_monthly")
        return optional_json(affordable_monthly(
            r.cards(), r.number("budget"), r.number("monthly_cost"), r.strategy(),
            r.text("today_key"), r.text("start_month"), r.number("max_delay_months", 0.0)));
    if (fn == "offsetting_monthly_delta")
        return optional_json(offsetting_monthly_delta(
            r.cards(), r.number("budget"), r.number("one_time_cost"), r.strategy(),
            r.text("today_key"), r.text("start_month"), r.optional_number("cap")));
    if (fn == "minimums_only") {
        const Json* debts = r.find("debts");
        if (!debts || !debts->is_array()) throw std::invalid_argument("debts must be an array");
        std::vector<MinimumsOnlyDebt> list;
        for (const auto& d : *debts) list.push_back(minimums_only_debt_from_json(d));
        auto res = minimums_only(list);
        return res ? to_json(*res) : Json();
    }
    // A missing "function" reaches here as an empty name, giving the message: unknown function "".
    throw std::invalid_argument("unknown function \"" + fn + "\"");
}

}  // namespace

int payoff_command() {
    return run_json_command("payoff", run_payoff);
}

}  // namespace tillhaven::launch
