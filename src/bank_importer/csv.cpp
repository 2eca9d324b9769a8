// Format detection and the CSV readers: the known bank layouts, any other CSV with a header, and
// the one headerless layout.
#include <cmath>

#include "bank_importer/categorizer.h"
#include "bank_importer/parsers.h"
#include "bank_importer/unicode_text.h"
#include "common/money.h"

namespace tillhaven::bank {

namespace {

std::string lower_trim(std::string_view s) {
    return lower_text(strip(s));
}

bool all_blank(const CsvRow& row) {
    for (const auto& cell : row)
        if (!strip(cell).empty()) return false;
    return true;
}

// The byte length of the first n characters.
size_t prefix_bytes(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

const std::string* cell(const CsvRow& row, std::optional<size_t> i) {
    return i && *i < row.size() ? &row[*i] : nullptr;
}

std::string skipped_warning(int n, const char* why) {
    return std::to_string(n) + " row(s) skipped (" + why + ")";
}

// The direction and size of a row's movement; nullopt when the row has none.
struct Movement {
    double amount;
    const char* type;
};

std::optional<Movement> read_movement(const CsvRow& row, std::optional<size_t> amount_i,
                                      std::optional<size_t> debit_i, std::optional<size_t> credit_i,
                                      bool inverted) {
    if (const std::string* a = cell(row, amount_i)) {
        auto v = _parse_amount(*a);
        if (!v || *v == 0.0) return std::nullopt;
        bool positive = *v > 0;
        return Movement{std::fabs(*v), positive != inverted ? "credit" : "debit"};
    }
    std::optional<double> credit, debit;
    if (const std::string* c = cell(row, credit_i)) credit = _parse_amount(*c);
    if (const std::string* d = cell(row, debit_i)) debit = _parse_amount(*d);
    if (credit && *credit > 0) return Movement{*credit, "credit"};
    if (debit && *debit != 0.0) return Movement{std::fabs(*debit), "debit"};
    return std::nullopt;
}

// The columns a row's date, description and movement come from.
struct CoreColumns {
    std::optional<size_t> date, description, amount, debit, credit;
};

struct RowCore {
    std::string date, description;
    Movement movement;
};

// What every header-led reader needs from a row: a date, a description and a non-zero
// movement; nullopt when any is missing (the row counts as skipped).
std::optional<RowCore> read_core(const CsvRow& row, const CoreColumns& c, bool inverted) {
    const std::string* date_cell = cell(row, c.date);
    const std::string* desc_cell = cell(row, c.description);
    auto date = date_cell ? _parse_date(*date_cell) : std::nullopt;
    std::string description = desc_cell ? strip(*desc_cell) : std::string();
    if (!date || description.empty()) return std::nullopt;
    auto movement = read_movement(row, c.amount, c.debit, c.credit, inverted);
    if (!movement || movement->amount == 0.0) return std::nullopt;
    return RowCore{std::move(*date), std::move(description), *movement};
}

std::optional<size_t> first_containing(const std::vector<std::string>& lowered,
                                       std::initializer_list<const char*> needles) {
    for (size_t i = 0; i < lowered.size(); ++i)
        for (const char* n : needles)
            if (lowered[i].find(n) != std::string::npos) return i;
    return std::nullopt;
}

}  // namespace

std::vector<CsvRow> read_csv(std::string_view text) {
    enum State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted };
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    State state = kStartRecord;
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    auto end_record = [&] {
        rows.push_back(std::move(row));
        row.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool newline = c == '\n' || c == '\r';
        if (newline && state != kInQuoted) {
            if (state == kStartRecord) {
                rows.emplace_back();  // an empty line
            } else {
                end_field();
                end_record();
            }
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            state = kStartRecord;
            continue;
        }
        switch (state) {
            case kStartRecord:
            case kStartField:
                if (c == '"') {
                    state = kInQuoted;
                } else if (c == ',') {
                    end_field();
                    state = kStartField;
                } else {
                    field += c;
                    state = kInField;
                }
                break;
            case kInField:
                if (c == ',') {
                    end_field();
                    state = kStartField;
                } else {
                    field += c;
                }
                break;
            case kInQuoted:
                if (c == '"')
                    state = kQuoteInQuoted;
                else
                    field += c;
                break;
            case kQuoteInQuoted:
                if (c == '"') {
                    field += '"';
                    state = kInQuoted;
                } else if (c == ',') {
                    end_field();
                    state = kStartField;
                } else {
                    field += c;  // text after a closing quote is kept, as lenient readers do
                    state = kInField;
                }
                break;
        }
    }
    if (state != kStartRecord) {
        end_field();
        end_record();
    }
    return rows;
}

const std::vector<BankLayout>& BANK_SIGNATURES() {
    static const std::vector<BankLayout> layouts = {
        {"Chase",
         {"type", "amount", "details", "description", "posting date"},
         "posting date",
         "description",
         "amount",
         {},
         {},
         {},
         {}},
        {"Bank of America",
         {"running bal.", "date", "amount", "description"},
         "date",
         "description",
         "amount",
         {},
         {},
         {},
         {}},
        {"Capital One",
         {"posted date", "debit", "credit", "description", "transaction date"},
         "transaction date",
         "description",
         {},
         "debit",
         "credit",
         "category",
         {}},
        {"Discover",
         {"post date", "amount", "category", "description", "trans. date"},
         "trans. date",
         "description",
         "amount",
         {},
         {},
         "category",
         {}},
        {"Citi",
         {"date", "debit", "credit", "status", "description"},
         "date",
         "description",
         {},
         "debit",
         "credit",
         {},
         {}},
        {"US Bank",
         {"date", "memo", "name", "amount", "transaction"},
         "date",
         "name",
         "amount",
         {},
         {},
         {},
         {}},
        {"PNC",
         {"date", "amount", "balance", "description"},
         "date",
         "description",
         "amount",
         {},
         {},
         {},
         {}},
        {"Superior Credit Union",
         {"transaction type", "transaction date", "transaction amount", "transaction description"},
         "transaction date",
         "transaction description",
         "transaction amount",
         {},
         {},
         {},
         "running balance",
         true},
        {"Apple Card",
         {"purchased by", "clearing date", "merchant", "amount (usd)", "transaction date"},
         "transaction date",
         "description",
         "amount (usd)",
         {},
         {},
         "category",
         {},
         false,
         true},
    };
    return layouts;
}

std::optional<size_t> _find_header_row(const std::vector<CsvRow>& rows) {
    const size_t limit = std::min<size_t>(rows.size(), 10);
    for (size_t r = 0; r < limit; ++r) {
        bool has_date = false, has_text = false;
        for (const auto& c : rows[r]) {
            std::string l = lower_trim(c);
            if (l.find("date") != std::string::npos) has_date = true;
            if (l == "description" || l == "name" || l == "payee" || l == "memo" ||
                l == "transaction")
                has_text = true;
        }
        if (has_date && has_text) return r;
    }
    return std::nullopt;
}

const BankLayout* _match_signature(const std::vector<std::string>& header_cells) {
    std::vector<std::string> lowered;
    for (const auto& c : header_cells) lowered.push_back(lower_trim(c));
    for (const auto& layout : BANK_SIGNATURES()) {
        bool all = true;
        for (const auto& h : layout.identifying)
            if (std::find(lowered.begin(), lowered.end(), h) == lowered.end()) all = false;
        if (all) return &layout;
    }
    return nullptr;
}

std::optional<size_t> _col_index(const CsvRow& header, std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i)
        if (lower_trim(header[i]) == name) return i;
    return std::nullopt;
}

std::vector<ParsedRecord> _parse_with_signature(const std::vector<CsvRow>& rows, size_t header_row,
                                                const BankLayout& layout,
                                                std::vector<std::string>& warnings) {
    const CsvRow& header = rows[header_row];
    auto col = [&](const std::optional<std::string>& name) -> std::optional<size_t> {
        if (!name) return std::nullopt;
        return _col_index(header, *name);
    };
    const auto date_i = _col_index(header, layout.date);
    const auto desc_i = _col_index(header, layout.description);
    const auto amount_i = col(layout.amount), debit_i = col(layout.debit),
               credit_i = col(layout.credit), category_i = col(layout.category),
               balance_i = col(layout.balance);
    const CoreColumns columns{date_i, desc_i, amount_i, debit_i, credit_i};
    auto check_i = _col_index(header, "check number");
    if (!check_i) check_i = _col_index(header, "check #");
    if (!check_i) check_i = _col_index(header, "check_number");

    std::vector<ParsedRecord> out;
    out.reserve(rows.size() - header_row);
    int skipped = 0;
    for (size_t r = header_row + 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.empty() || all_blank(row)) continue;
        auto core = read_core(row, columns, layout.inverted);
        if (!core) {
            ++skipped;
            continue;
        }
        const std::string& date = core->date;
        const std::string& description = core->description;
        const Movement& movement = core->movement;
        ParsedRecord rec;
        const std::string* category_cell = cell(row, category_i);
        rec.raw_category = category_cell ? strip(*category_cell) : std::string();
        std::optional<RichDescription> rich;
        if (layout.rich) rich = parse_rich_description(description);
        rec.date = rich && rich->true_date ? *rich->true_date : date;
        rec.posted_date = date;
        rec.description = description;
        rec.amount = round_to(movement.amount, 2);
        rec.type = movement.type;
        rec.category =
            auto_category(description, rich && rich->mcc ? std::string_view(*rich->mcc) : "");
        if (rich) {
            if (!rich->merchant.empty()) rec.merchant = rich->merchant;
            if (rich->mcc && !rich->mcc->empty()) rec.mcc.set(rich->mcc);
            if (rich->card_last4 && !rich->card_last4->empty())
                rec.card_last4.set(rich->card_last4);
        }
        if (const std::string* b = cell(row, balance_i))
            if (auto balance = _parse_amount(*b)) rec.running_balance = round_to(*balance, 2);
        if (const std::string* c = cell(row, check_i)) {
            std::string number = strip(*c);
            number.erase(0, number.find_first_not_of('0'));
            if (!number.empty()) rec.check_number = number;
        }
        out.push_back(std::move(rec));
    }
    if (skipped > 0)
        warnings.push_back(skipped_warning(skipped, "missing date, description, or amount"));
    return out;
}

std::vector<ParsedRecord> _parse_generic(const std::vector<CsvRow>& rows, size_t header_row,
                                         std::vector<std::string>& warnings) {
    std::vector<std::string> lowered;
    for (const auto& c : rows[header_row]) lowered.push_back(lower_trim(c));
    const size_t date_i = first_containing(lowered, {"date"}).value_or(0);
    auto desc_found = first_containing(lowered, {"desc"});
    if (!desc_found) desc_found = first_containing(lowered, {"payee", "memo", "name"});
    const size_t desc_i = desc_found.value_or(lowered.size() >= 2 ? 1 : 0);
    const auto amount_i = first_containing(lowered, {"amount", "amt"});
    const auto debit_i = first_containing(lowered, {"debit", "withdrawal"});
    const auto credit_i = first_containing(lowered, {"credit", "deposit"});
    const auto category_i = first_containing(lowered, {"category"});
    const CoreColumns columns{date_i, desc_i, amount_i, debit_i, credit_i};

    std::vector<ParsedRecord> out;
    out.reserve(rows.size() - header_row);
    int skipped = 0;
    for (size_t r = header_row + 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.empty() || all_blank(row)) continue;
        auto core = read_core(row, columns, false);
        if (!core) {
            ++skipped;
            continue;
        }
        const std::string& date = core->date;
        const std::string& description = core->description;
        const Movement& movement = core->movement;
        ParsedRecord rec;
        rec.date = date;
        rec.description = description;
        rec.amount = round_to(movement.amount, 2);
        rec.type = movement.type;
        rec.category = auto_category(description);
        const std::string* category_cell = cell(row, category_i);
        rec.raw_category = category_cell ? strip(*category_cell) : std::string();
        out.push_back(std::move(rec));
    }
    if (skipped > 0)
        warnings.push_back(skipped_warning(skipped, "missing date, description, or amount"));
    return out;
}

bool _looks_like_wells_fargo(const std::vector<CsvRow>& rows) {
    if (rows.empty() || rows[0].size() < 5) return false;
    return _parse_date(rows[0][0]).has_value() && _parse_amount(rows[0][1]).has_value();
}

std::vector<ParsedRecord> _parse_wells_fargo(const std::vector<CsvRow>& rows,
                                             std::vector<std::string>& warnings) {
    std::vector<ParsedRecord> out;
    int skipped = 0;
    for (const auto& row : rows) {
        if (row.empty() || all_blank(row)) continue;
        if (row.size() < 5) {
            ++skipped;
            continue;
        }
        auto date = _parse_date(row[0]);
        auto amount = _parse_amount(row[1]);
        std::string description = strip(row[4]);
        if (!date || !amount || *amount == 0.0 || description.empty()) {
            ++skipped;
            continue;
        }
        ParsedRecord rec;
        rec.date = *date;
        rec.description = description;
        rec.amount = round_to(std::fabs(*amount), 2);
        rec.type = *amount > 0 ? "credit" : "debit";
        rec.category = auto_category(description);
        out.push_back(std::move(rec));
    }
    if (skipped > 0) warnings.push_back(skipped_warning(skipped, "unrecognized format"));
    return out;
}

ParseResult detect_and_parse(std::string_view text, std::string_view) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());

    const std::string head = upper_ascii(strip(text.substr(0, prefix_bytes(text, 200))));
    const bool xml_ofx =
        upper_ascii(std::string_view(head).substr(0, prefix_bytes(head, 50))).find("<?XML") !=
            std::string::npos &&
        upper_ascii(text.substr(0, prefix_bytes(text, 600))).find("<OFX>") != std::string::npos;
    if (head.starts_with("OFXHEADER:") || head.starts_with("<OFX>") || xml_ofx)
        return _parse_ofx(text);
    if (head.starts_with("!TYPE:")) return _parse_qif(text);

    std::vector<CsvRow> rows;
    for (auto& row : read_csv(text))
        if (!all_blank(row)) rows.push_back(std::move(row));
    ParseResult result;
    if (rows.empty()) {
        result.bank = "Unknown";
        result.warnings.push_back("File appears to be empty");
        return result;
    }
    if (auto header = _find_header_row(rows)) {
        if (const BankLayout* layout = _match_signature(rows[*header])) {
            result.records = _parse_with_signature(rows, *header, *layout, result.warnings);
            result.bank = layout->name;
            return result;
        }
        result.records = _parse_generic(rows, *header, result.warnings);
        result.bank = "Generic CSV";
        if (result.records.empty())
            result.warnings.push_back(
                "Could not recognize column layout — try a different export format");
        return result;
    }
    if (_looks_like_wells_fargo(rows)) {
        result.records = _parse_wells_fargo(rows, result.warnings);
        result.bank = "Wells Fargo";
        return result;
    }
    result.bank = "Unknown";
    result.warnings.push_back("Could not detect a date/description header row in this file");
    return result;
}

}  // namespace tillhaven::bank
