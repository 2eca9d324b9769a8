#pragma once
// JSON written straight to text, for answers too large to build as a document first (every
// record of a bank file). The text is the same as dump_json of the equivalent document (compact),
// or as Json::dump(indent) when an indent is given. A sink, when given, receives the text in
// pieces as it grows, so that the whole answer need never be held at once.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tillhaven {

class JsonWriter {
  public:
    using Sink = std::function<void(std::string_view)>;

    explicit JsonWriter(int indent = -1, Sink sink = nullptr)
        : indent_(indent), sink_(std::move(sink)) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The key of the next member of the current object.
    JsonWriter& key(std::string_view k);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::size_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // A small document written whole (a summary, a few sample records).
    JsonWriter& value(const Json& document);

    void reserve(size_t bytes) { out_.reserve(bytes); }
    // Without a sink: the text written so far, to be taken when the value is complete.
    std::string take() { return std::move(out_); }
    // With a sink: hands over what is left.
    void flush();

  private:
    void before_value();
    void newline(size_t depth);
    void maybe_flush() {
        if (sink_ && out_.size() >= kChunk) flush();
    }

    static constexpr size_t kChunk = 1 << 16;
    int indent_;
    Sink sink_;
    std::string out_;
    // One entry per open container: whether it holds a member yet.
    std::vector<bool> has_members_;
    bool after_key_ = false;
};

// Appends `text` as a JSON string (UTF-8 kept as it is; ill-formed bytes replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view text);

}  // namespace tillhaven
