#pragma once
// The normalized transaction record that every bank-file parser produces, and the parse result.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"

namespace tillhaven::bank {

// A key that a parser may leave out, set to null, or set to a text.
struct OptionalText {
    bool present = false;
    std::optional<std::string> value;
    void set(std::optional<std::string> v) {
        present = true;
        value = std::move(v);
    }
};

struct ParsedRecord {
    std::string date;         // "YYYY-MM-DD"
    std::string description;  // trimmed
    double amount = 0.0;      // never negative
    std::string type;         // "debit" or "credit"
    std::string category;
    std::string raw_category;
    bool cleared = true;
    std::optional<std::string> posted_date;
    std::optional<std::string> merchant;
    OptionalText mcc;
    OptionalText card_last4;
    std::optional<double> running_balance;
    std::optional<std::string> check_number;
    std::optional<std::string> fitid;
    std::optional<std::string> source;
};

// The record as the preview shows it: the seven keys every record has, then the present ones.
// Written straight to text: a bank file may hold hundreds of thousands of records.
void write_json(JsonWriter& w, const ParsedRecord& r);

struct ParseResult {
    std::vector<ParsedRecord> records;
    std::string bank;
    std::vector<std::string> warnings;
};

}  // namespace tillhaven::bank
