/*
 * Writes JSON text incrementally into a string buffer, escaping strings so that the output matches
 * the JSON library's own dumps. Each container that is opened pushes a has_members_ flag, which
 * before_value reads to place commas and indentation. key sets after_key_ so that the value after
 * it skips that step. Calls must be balanced: every begin has its end, and each object member is a
 * key followed by one value. Closing a container or writing a whole document calls maybe_flush,
 * which hands the buffer to the sink once it reaches kChunk bytes.
 */
#include "common/json_writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/encoding.h"

namespace tillhaven {

namespace {

// True when every byte is printable ASCII other than '"' and '\\', so that the text is valid
// UTF-8 and goes out unchanged. Most texts are like that; eight bytes are looked at a time.
bool is_plain_ascii(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Nonzero when some byte of w is below n (n at most 0x80, w's bytes below 0x80).
    const auto has_below = [](std::uint64_t w, std::uint64_t n) {
        return (w - kOnes * n) & ~w & kHighs;
    };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // Any byte with its high bit set is non-ASCII; ruling these out first keeps the
        // precondition that has_below relies on.
        if (w & kHighs) return false;
        // XOR with a repeated quote or backslash turns exactly those bytes into zero, which
        // has_below(..., 1) then finds; has_below(w, 0x20) finds control bytes.
        if (has_below(w, 0x20) | has_below(w ^ (kOnes * '"'), 1) | has_below(w ^ (kOnes * '\\'), 1))
            return false;
    }
    // The last 0 to 7 bytes are checked one at a time.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (is_plain_ascii(text)) {
        out += '"';
        out.append(text);
        out += '"';
        return;
    }
    // Checked before escaping, so that ill-formed bytes are never copied into the output as they
    // are.
    if (!is_valid_utf8(text)) {
        // Rare: let the library apply its own replacement so the text matches dump_json.
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above belong to valid UTF-8 sequences here, so they stay in the plain
        // run with ordinary characters.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void JsonWriter::newline(size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// With no open container the value is top-level and needs no separator. Otherwise a comma goes
// before every member after the first, and in indented mode each member starts on a new line one
// level deeper than its container.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    if (indent_ >= 0) newline(has_members_.size());
}

JsonWriter& JsonWriter::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_ += indent_ >= 0 ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_members_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    const bool any = has_members_.back();
    has_members_.pop_back();
    // An empty container stays {} or [] on one line; a non-empty one closes on its own line at its
    // parent's depth.
    if (any && indent_ >= 0) newline(has_members_.size());
    out_ += '}';
    maybe_flush();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_members_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    const bool any = has_members_.back();
    has_members_.pop_back();
    if (any && indent_ >= 0) newline(has_members_.size());
    out_ += ']';
    maybe_flush();
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    before_value();
    // JSON has no spelling for infinities or NaN; null matches what the library's dump writes for
    // them.
    if (!std::isfinite(number)) {
        out_ += "null";
        return *this;
    }
    // The library's own shortest round-trip form, so that the text equals dump_json's.
    std::array<char, 64> buf{};
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), number);
    out_.append(buf.data(), end);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::value(const Json& document) {
    before_value();
    if (indent_ < 0) {
        out_ += document.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        // Nested at the current depth: every line after the first moves right.
        const std::string text = document.dump(indent_, ' ', false, Json::error_handler_t::replace);
        // The pad is depth times indent: inside two open containers with indent 2, continuation
        // lines get 4 extra spaces.
        const std::string pad(has_members_.size() * static_cast<size_t>(indent_), ' ');
        for (char c : text) {
            out_ += c;
            if (c == '\n') out_ += pad;
        }
    }
    maybe_flush();
    return *this;
}

void JsonWriter::flush() {
    // Without a sink the text stays in out_ until take() is called.
    if (sink_ && !out_.empty()) {
        sink_(out_);
        out_.clear();
    }
}

}  // namespace tillhaven
