#pragma once
// Fixed regular expressions (Perl syntax, PCRE2 with JIT), compiled once. Character classes such
// as \w, \d, \s and \b follow Unicode, as they do for text in the rest of the importer; a subject
// that is pure ASCII is matched by an ASCII-only compile of the same pattern, which gives the same
// answers faster.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tillhaven::bank {

class Regex {
  public:
    enum Case { kExact, kIgnoreCase };
    Regex(std::string_view pattern, Case c = kExact);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    struct Match {
        size_t begin = 0, end = 0;
        // Byte ranges of the capture groups; a group that did not take part is empty-handed.
        std::vector<std::optional<std::pair<size_t, size_t>>> groups;
        std::string group(std::string_view subject, size_t i) const;
    };

    // The first match at or after `start`. A caller that searches one long subject many times
    // says once whether it is ASCII (otherwise every call scans the whole subject to find out).
    std::optional<Match> search(std::string_view subject, size_t start = 0,
                                std::optional<bool> ascii = std::nullopt) const;
    bool found_in(std::string_view subject, std::optional<bool> ascii = std::nullopt) const;
    // Every non-overlapping match replaced by `with` (taken literally), left to right.
    std::string replace_all(std::string_view subject, std::string_view with) const;

    const std::string& pattern() const { return pattern_; }

    struct Compiled;
    static bool is_ascii(std::string_view s);

  private:
    const Compiled& pick(std::string_view subject, std::optional<bool> ascii = std::nullopt) const;
    std::string pattern_;
    std::unique_ptr<Compiled> ascii_, unicode_;
};

}  // namespace tillhaven::bank
