/*
 * Wraps PCRE2 so that each Regex holds two compiles of one pattern: one for ASCII subjects, and
 * one with UTF and Unicode properties. Each call picks between them, either by scanning the
 * subject or by trusting the caller's hint. Matching runs the JIT code when it compiled and the
 * interpreter otherwise. Results go into one thread-local match-data block, which search copies
 * out of before it returns.
 */
#include "bank_importer/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tillhaven::bank {

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

std::unique_ptr<Regex::Compiled> compile(std::string_view pattern, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto c = std::make_unique<Regex::Compiled>();
    c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                            &error, &offset, nullptr);
    if (!c->code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(error, msg, sizeof msg);
        throw std::logic_error("bad pattern " + std::string(pattern) + ": " +
                               reinterpret_cast<const char*>(msg));
    }
    // Without JIT support (some platforms) the interpreter runs the same pattern.
    c->jit = pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE) == 0;
    return c;
}

int run(const Regex::Compiled& c, std::string_view subject, size_t start, pcre2_match_data* md) {
    auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    return c.jit ? pcre2_jit_match(c.code, text, subject.size(), start, 0, md, nullptr)
                 : pcre2_match(c.code, text, subject.size(), start, 0, md, nullptr);
}

// One match-data block per thread, big enough for every pattern here.
pcre2_match_data* match_data() {
    struct Holder {
        // 32 is the number of ovector pairs: the whole match plus up to 31 groups.
        pcre2_match_data* md = pcre2_match_data_create(32, nullptr);
        ~Holder() { pcre2_match_data_free(md); }
    };
    // thread_local gives each thread its own block, so concurrent searches do not share one; the
    // Holder frees it at thread exit.
    thread_local Holder h;
    return h.md;
}

}  // namespace

Regex::Regex(std::string_view pattern, Case c) : pattern_(pattern) {
    uint32_t base = c == kIgnoreCase ? PCRE2_CASELESS : 0;
    ascii_ = compile(pattern, base);
    // PCRE2_MATCH_INVALID_UTF lets this compile search subjects that hold ill-formed UTF-8 instead
    // of failing on them.
    unicode_ = compile(pattern, base | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
}

Regex::~Regex() = default;

bool Regex::is_ascii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
}
Regex::Regex(Regex&&) noexcept = default;

const Regex::Compiled& Regex::pick(std::string_view subject, std::optional<bool> ascii) const {
    // An explicit hint wins; without one, the whole subject is scanned for bytes of 0x80 or more.
    const bool plain = ascii ? *ascii : is_ascii(subject);
    return plain ? *ascii_ : *unicode_;
}

std::string Regex::Match::group(std::string_view subject, size_t i) const {
    if (i >= groups.size() || !groups[i]) return {};
    return std::string(subject.substr(groups[i]->first, groups[i]->second - groups[i]->first));
}

std::optional<Regex::Match> Regex::search(std::string_view subject, size_t start,
                                          std::optional<bool> ascii) const {
    const Compiled& c = pick(subject, ascii);
    pcre2_match_data* md = match_data();
    int rc = run(c, subject, start, md);
    // A positive rc is one more than the highest group that was set; zero or a negative code is
    // reported as no match.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.begin = ov[0];
    m.end = ov[1];
    // groups[0] holds capture group 1. Groups above the highest one set are not added, and group()
    // returns an empty text for them.
    for (int i = 1; i < rc; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            m.groups.emplace_back(std::nullopt);
        else
            m.groups.emplace_back(std::make_pair(ov[2 * i], ov[2 * i + 1]));
    }
    return m;
}

bool Regex::found_in(std::string_view subject, std::optional<bool> ascii) const {
    return run(pick(subject, ascii), subject, 0, match_data()) > 0;
}

std::string Regex::replace_all(std::string_view subject, std::string_view with) const {
    const bool ascii = is_ascii(subject);
    std::string out;
    size_t pos = 0, copied = 0;
    while (pos <= subject.size()) {
        // The ASCII answer found once above is passed on, so no search rescans the subject.
        auto m = search(subject, pos, ascii);
        if (!m) break;
        out.append(subject.substr(copied, m->begin - copied));
        out.append(with);
        copied = m->end;
        // Example: pattern x* with "-" on "ab" matches empty at 0, 1 and 2, giving "-a-b-".
        // Without stepping over a character, the loop would find the same empty match forever.
        if (m->end == m->begin) {
            // An empty match: keep the next character and move past it.
            if (m->end >= subject.size()) break;
            size_t next = m->end + 1;
            // Continuation bytes (10xxxxxx) are skipped as well, so a multi-byte character is
            // copied whole and pos lands on a character boundary.
            while (next < subject.size() &&
                   (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                ++next;
            out.append(subject.substr(m->end, next - m->end));
            copied = pos = next;
        } else {
            pos = m->end;
        }
    }
    // When nothing matched, a copy of the subject comes back unchanged.
    if (copied == 0 && out.empty()) return std::string(subject);
    out.append(subject.substr(std::min(copied, subject.size())));
    return out;
}

}  // namespace tillhaven::bank
