// Format detection and the CSV readers: the known bank layouts, any other CSV with a header, and
// the one headerless layout.
#include <cmath>
#include <functional>

#include "bank_importer/categorizer.h"
#include "bank_importer/parsers.h"
#include "bank_importer/unicode_text.h"
#include "common/money.h"

namespace tillhaven::bank {

namespace {

std::string lower_trim(std::string_view s) {
    return lower_text(strip(s));
}

// True for a row with no cells, or when every cell is only whitespace.
bool all_blank(const CsvRow& row) {
    for (const auto& cell : row)
        if (!strip(cell).empty()) return false;
    return true;
}

// The byte length of the first n characters.
size_t prefix_bytes(std::string_view s, size_t n) {
    // Counts a character at each byte, then skips the following bytes whose top bits are 10. A cut
    // made at the returned length never splits a multi-byte UTF-8 sequence. For example, "é" (two
    // bytes) with n = 1 gives 2.
    size_t i = 0;
    for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::string upper_ascii(std::string_view s) {
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through
    // untouched.
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

const std::string* cell(const CsvRow& row, std::optional<size_t> i) {
    // nullptr when the column was not found or the row is too short to have it.
    return i && *i < row.size() ? &row[*i] : nullptr;
}

std::string skipped_warning(int n, const char* why) {
    // For example, n = 3 and "unrecognized format" give "3 row(s) skipped (unrecognized format)".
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
    // A single amount column, when present in the row, decides alone. A zero or unparsable amount
    // gives nullopt without trying the debit and credit columns. The sign sets the type and
    // inverted flips it: -12.5 gives a debit of 12.5, or a credit when inverted.
    if (const std::string* a = cell(row, amount_i)) {
        auto v = _parse_amount(*a);
        if (!v || *v == 0.0) return std::nullopt;
        bool positive = *v > 0;
        return Movement{std::fabs(*v), positive != inverted ? "credit" : "debit"};
    }
    std::optional<double> credit, debit;
    if (const std::string* c = cell(row, credit_i)) credit = _parse_amount(*c);
    if (const std::string* d = cell(row, debit_i)) debit = _parse_amount(*d);
    // Credit is checked first and counts only when it is positive, so a row with both filled is a
    // credit. A debit counts when it is non-zero and is made positive.
    if (credit && *credit > 0) return Movement{*credit, "credit"};
    if (debit && *debit != 0.0) return Movement{std::fabs(*debit), "debit"};
    return std::nullopt;
}

// The columns a row's date, description and movement come from.
struct CoreColumns {
    // Column indexes in the header; nullopt when the layout has no such column.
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
    // A date that does not parse or a blank description rejects the row before the movement is
    // read.
    if (!date || description.empty()) return std::nullopt;
    auto movement = read_movement(row, c.amount, c.debit, c.credit, inverted);
    if (!movement || movement->amount == 0.0) return std::nullopt;
    return RowCore{std::move(*date), std::move(description), *movement};
}

std::optional<size_t> first_containing(const std::vector<std::string>& lowered,
                                       std::initializer_list<const char*> needles) {
    // Columns are the outer loop, so the leftmost column containing any needle wins, not the first
    // needle. For example, ["memo", "payee"] with {"payee", "memo", "name"} gives index 0.
    for (size_t i = 0; i < lowered.size(); ++i)
        for (const char* n : needles)
            if (lowered[i].find(n) != std::string::npos) return i;
    return std::nullopt;
}

}  // namespace

// Splits text into records on commas and line breaks and calls on_row once per record, including
// an empty row for each empty line. Quoted fields may contain commas and line breaks, and ""
// inside quotes stands for one quote character. The callee may move from the row, because each
// cell is either assigned or pushed back and the row is resized to its exact count before every
// call.
void for_each_csv_row(std::string_view text, const std::function<void(CsvRow&)>& on_row) {
    enum State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted };
    // The row's strings are kept from one row to the next and written over, so that a file of
    // many rows does not allocate its cells anew each time.
    CsvRow row;
    // Cells filled in the current record. Cells past this index are left over from an earlier row
    // until end_record resizes.
    size_t used = 0;
    std::string field;
    State state = kStartRecord;
    auto end_field = [&] {
        if (used < row.size())
            row[used].assign(field);
        else
            row.push_back(field);
        ++used;
        field.clear();
    };
    auto end_record = [&] {
        row.resize(used);
        on_row(row);
        used = 0;
    };
    // The end of the run of plain characters from i: up to a comma, a line break or `quote`.
    auto run_end = [&](size_t i, bool stop_at_separators, bool stop_at_quote) {
        // Returns the index of the first stopping character, or the end of the text. Callers copy
        // the whole run at once and set i to end - 1, because the loop's ++i then lands on that
        // stopping character.
        while (i < text.size()) {
            const char c = text[i];
            if (stop_at_quote && c == '"') break;
            if (stop_at_separators && (c == ',' || c == '\n' || c == '\r')) break;
            ++i;
        }
        return i;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool newline = c == '\n' || c == '\r';
        // A line break inside quotes falls through to kInQuoted and becomes part of the field.
        if (newline && state != kInQuoted) {
            if (state == kStartRecord) {
                end_record();  // an empty line
            } else {
                end_field();
                end_record();
            }
            // "\r\n" counts as one line break. A lone "\r" also ends a record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            state = kStartRecord;
            continue;
        }
        switch (state) {
            case kStartRecord:
            case kStartField:
                // A quote opens a quoted field only at the start of a field. In kInField a quote
                // is plain text and is kept.
                if (c == '"') {
                    state = kInQuoted;
                } else if (c == ',') {
                    end_field();
                    state = kStartField;
                } else {
                    const size_t end = run_end(i + 1, true, false);
                    field.append(text.substr(i, end - i));
                    i = end - 1;
                    state = kInField;
                }
                break;
            case kInField:
                if (c == ',') {
                    end_field();
                    state = kStartField;
                } else {
                    const size_t end = run_end(i + 1, true, false);
                    field.append(text.substr(i, end - i));
                    i = end - 1;
                }
                break;
            case kInQuoted:
                if (c == '"') {
                    state = kQuoteInQuoted;
                } else {
                    const size_t end = run_end(i + 1, false, true);
                    field.append(text.substr(i, end - i));
                    i = end - 1;
                }
                break;
            case kQuoteInQuoted:
                // A second quote right after a quote is an escaped quote, and the field stays
                // open.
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
    // Flushes a last record that has no final line break. A text ending in a line break is already
    // in kStartRecord, so no extra row is made. An unclosed quote keeps whatever was gathered.
    if (state != kStartRecord) {
        end_field();
        end_record();
    }
}

std::vector<CsvRow> read_csv(std::string_view text) {
    std::vector<CsvRow> rows;
    // Each row is moved out. for_each_csv_row refills it from its exact cell count.
    for_each_csv_row(text, [&](CsvRow& row) { rows.push_back(std::move(row)); });
    return rows;
}

const std::vector<BankLayout>& BANK_SIGNATURES() {
    // _match_signature returns the first layout whose identifying columns are all present. When a
    // header holds every identifying column of two layouts, the earlier one in this list wins.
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
    // Returns the first of at most ten rows that has a cell containing "date" and a cell exactly
    // equal, after trimming and lower-casing, to one of the five text names. For example,
    // ["Posting Date", "Description", "Amount"] qualifies.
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
    // Identifying names must match a trimmed, lower-cased cell exactly. Extra columns in the
    // header do not prevent a match.
    for (const auto& layout : BANK_SIGNATURES()) {
        bool all = true;
        for (const auto& h : layout.identifying)
            if (std::find(lowered.begin(), lowered.end(), h) == lowered.end()) all = false;
        if (all) return &layout;
    }
    return nullptr;
}

std::optional<size_t> _col_index(const CsvRow& header, std::string_view name) {
    // Compares against lower-cased cells, so name must already be lower case. Returns the leftmost
    // match.
    for (size_t i = 0; i < header.size(); ++i)
        if (lower_trim(header[i]) == name) return i;
    return std::nullopt;
}

namespace {

// Turns a CSV's rows into records one at a time, for one of the three layouts: a known bank's
// header, any other header, or the headerless layout.
class CsvRecordReader {
  public:
    using Emit = std::function<void(ParsedRecord&&)>;

    static CsvRecordReader with_signature(const CsvRow& header, const BankLayout& layout,
                                          Emit emit) {
        CsvRecordReader r(kSignature, std::move(emit));
        auto col = [&](const std::optional<std::string>& name) -> std::optional<size_t> {
            if (!name) return std::nullopt;
            return _col_index(header, *name);
        };
        r.layout_ = &layout;
        r.columns_ =
            CoreColumns{_col_index(header, layout.date), _col_index(header, layout.description),
                        col(layout.amount), col(layout.debit), col(layout.credit)};
        r.category_i_ = col(layout.category);
        r.balance_i_ = col(layout.balance);
        // The check number column is looked up under three spellings, in this order.
        r.check_i_ = _col_index(header, "check number");
        if (!r.check_i_) r.check_i_ = _col_index(header, "check #");
        if (!r.check_i_) r.check_i_ = _col_index(header, "check_number");
        return r;
    }

    static CsvRecordReader generic(const CsvRow& header, Emit emit) {
        CsvRecordReader r(kGeneric, std::move(emit));
        std::vector<std::string> lowered;
        for (const auto& c : header) lowered.push_back(lower_trim(c));
        // The date falls back to column 0. The description uses a "desc" column, then payee, memo
        // or name, then column 1 (or column 0 in a one-column header). For example, ["Trans Date",
        // "Payee", "Withdrawal", "Deposit"] gives date 0, description 1, no amount, debit 2 and
        // credit 3.
        const size_t date_i = first_containing(lowered, {"date"}).value_or(0);
        auto desc_found = first_containing(lowered, {"desc"});
        if (!desc_found) desc_found = first_containing(lowered, {"payee", "memo", "name"});
        const size_t desc_i = desc_found.value_or(lowered.size() >= 2 ? 1 : 0);
        r.columns_ = CoreColumns{date_i, desc_i, first_containing(lowered, {"amount", "amt"}),
                                 first_containing(lowered, {"debit", "withdrawal"}),
                                 first_containing(lowered, {"credit", "deposit"})};
        r.category_i_ = first_containing(lowered, {"category"});
        return r;
    }

    // This layout uses fixed positions, so no header is read.
    static CsvRecordReader wells_fargo(Emit emit) { return {kWellsFargo, std::move(emit)}; }

    void row(const CsvRow& row) {
        // Blank rows count as neither made nor skipped.
        if (row.empty() || all_blank(row)) return;
        std::optional<ParsedRecord> rec = mode_ == kSignature ? signature_record(row)
                                          : mode_ == kGeneric ? generic_record(row)
                                                              : wells_fargo_record(row);
        if (!rec) {
            ++skipped_;
            return;
        }
        ++made_;
        emit_(std::move(*rec));
    }

    size_t made() const { return made_; }

    void finish(std::vector<std::string>& warnings) const {
        // Adds at most one warning, holding the total number of skipped rows.
        if (skipped_ > 0)
            warnings.push_back(skipped_warning(
                skipped_, mode_ == kWellsFargo ? "unrecognized format"
                                               : "missing date, description, or amount"));
    }

  private:
    enum Mode { kSignature, kGeneric, kWellsFargo };
    CsvRecordReader(Mode mode, Emit emit) : mode_(mode), emit_(std::move(emit)) {}

    std::optional<ParsedRecord> signature_record(const CsvRow& row) const {
        auto core = read_core(row, columns_, layout_->inverted);
        if (!core) return std::nullopt;
        const std::string& date = core->date;
        const std::string& description = core->description;
        const Movement& movement = core->movement;
        ParsedRecord rec;
        const std::string* category_cell = cell(row, category_i_);
        rec.raw_category = category_cell ? strip(*category_cell) : std::string();
        std::optional<RichDescription> rich;
        if (layout_->rich) rich = parse_rich_description(description);
        // For a layout marked rich, the date comes from the description's tail when it has one.
        // posted_date always keeps the column's date.
        rec.date = rich && rich->true_date ? *rich->true_date : date;
        rec.posted_date = date;
        rec.amount = round_to(movement.amount, 2);
        rec.type = movement.type;
        rec.category =
            auto_category(description, rich && rich->mcc ? std::string_view(*rich->mcc) : "");
        rec.description = std::move(core->description);
        if (rich) {
            if (!rich->merchant.empty()) rec.merchant = std::move(rich->merchant);
            if (rich->mcc && !rich->mcc->empty()) rec.mcc.set(std::move(rich->mcc));
            if (rich->card_last4 && !rich->card_last4->empty())
                rec.card_last4.set(std::move(rich->card_last4));
        }
        if (const std::string* b = cell(row, balance_i_))
            if (auto balance = _parse_amount(*b)) rec.running_balance = round_to(*balance, 2);
        if (const std::string* c = cell(row, check_i_)) {
            std::string number = strip(*c);
            // Leading zeros are dropped: "000123" becomes "123". An all-zero number leaves the
            // string empty, so no check number is set.
            number.erase(0, number.find_first_not_of('0'));
            if (!number.empty()) rec.check_number = std::move(number);
        }
        return rec;
    }

    std::optional<ParsedRecord> generic_record(const CsvRow& row) const {
        auto core = read_core(row, columns_, false);
        if (!core) return std::nullopt;
        ParsedRecord rec;
        rec.date = std::move(core->date);
        rec.amount = round_to(core->movement.amount, 2);
        rec.type = core->movement.type;
        rec.category = auto_category(core->description);
        rec.description = std::move(core->description);
        const std::string* category_cell = cell(row, category_i_);
        rec.raw_category = category_cell ? strip(*category_cell) : std::string();
        return rec;
    }

    static std::optional<ParsedRecord> wells_fargo_record(const CsvRow& row) {
        // Fixed columns: 0 is the date, 1 is the signed amount and 4 is the description. A
        // positive amount is a credit.
        if (row.size() < 5) return std::nullopt;
        auto date = _parse_date(row[0]);
        auto amount = _parse_amount(row[1]);
        std::string description = strip(row[4]);
        if (!date || !amount || *amount == 0.0 || description.empty()) return std::nullopt;
        ParsedRecord rec;
        rec.date = std::move(*date);
        rec.amount = round_to(std::fabs(*amount), 2);
        rec.type = *amount > 0 ? "credit" : "debit";
        rec.category = auto_category(description);
        rec.description = std::move(description);
        return rec;
    }

    Mode mode_;
    Emit emit_;
    const BankLayout* layout_ = nullptr;
    CoreColumns columns_;
    // Each is nullopt when the header lacks that column, and cell() then yields nullptr.
    std::optional<size_t> category_i_, balance_i_, check_i_;
    int skipped_ = 0;
    size_t made_ = 0;
};

std::vector<ParsedRecord> read_all(CsvRecordReader (*make)(const CsvRow&, const BankLayout*,
                                                           CsvRecordReader::Emit),
                                   const std::vector<CsvRow>& rows, size_t first,
                                   const CsvRow& header, const BankLayout* layout,
                                   std::vector<std::string>& warnings) {
    std::vector<ParsedRecord> out;
    CsvRecordReader reader =
        make(header, layout, [&](ParsedRecord&& rec) { out.push_back(std::move(rec)); });
    for (size_t r = first; r < rows.size(); ++r) reader.row(rows[r]);
    reader.finish(warnings);
    return out;
}

CsvRecordReader make_signature(const CsvRow& header, const BankLayout* layout,
                               CsvRecordReader::Emit emit) {
    return CsvRecordReader::with_signature(header, *layout, std::move(emit));
}
CsvRecordReader make_generic(const CsvRow& header, const BankLayout*, CsvRecordReader::Emit emit) {
    return CsvRecordReader::generic(header, std::move(emit));
}
CsvRecordReader make_wells_fargo(const CsvRow&, const BankLayout*, CsvRecordReader::Emit emit) {
    return CsvRecordReader::wells_fargo(std::move(emit));
}

// Records from an OFX or QIF file's result, handed over one by one.
ParseResult hand_over(ParseResult result, RecordSink& sink) {
    // OFX and QIF are parsed whole first, then their records are sent to the sink. The records
    // vector is emptied and its memory released, so the result returned carries only the bank and
    // the warnings.
    sink.bank(result.bank);
    for (auto& rec : result.records) sink.record(std::move(rec));
    result.records.clear();
    result.records.shrink_to_fit();
    return result;
}

// The rows read before the layout is known: the header is looked for among the first ten.
constexpr size_t kHeadRows = 10;

}  // namespace

std::vector<ParsedRecord> _parse_with_signature(const std::vector<CsvRow>& rows, size_t header_row,
                                                const BankLayout& layout,
                                                std::vector<std::string>& warnings) {
    // Records come from the rows after the header. header_row must index into rows.
    return read_all(make_signature, rows, header_row + 1, rows[header_row], &layout, warnings);
}

std::vector<ParsedRecord> _parse_generic(const std::vector<CsvRow>& rows, size_t header_row,
                                         std::vector<std::string>& warnings) {
    return read_all(make_generic, rows, header_row + 1, rows[header_row], nullptr, warnings);
}

bool _looks_like_wells_fargo(const std::vector<CsvRow>& rows) {
    // Only the first row is checked. It needs at least five cells, a parsable date in cell 0 and a
    // parsable amount in cell 1.
    if (rows.empty() || rows[0].size() < 5) return false;
    return _parse_date(rows[0][0]).has_value() && _parse_amount(rows[0][1]).has_value();
}

std::vector<ParsedRecord> _parse_wells_fargo(const std::vector<CsvRow>& rows,
                                             std::vector<std::string>& warnings) {
    // An empty header shared by every call, since this reader never uses one.
    static const CsvRow no_header;
    return read_all(make_wells_fargo, rows, 0, no_header, nullptr, warnings);
}

ParseResult detect_and_parse(std::string_view text, std::string_view, RecordSink& sink) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());

    // The first 200 characters, trimmed and upper-cased, decide the format. OFX is either a known
    // opening, or "<?XML" within the first 50 characters of head together with "<OFX>" within the
    // first 600 characters of the text.
    const std::string head = upper_ascii(strip(text.substr(0, prefix_bytes(text, 200))));
    const bool xml_ofx =
        upper_ascii(std::string_view(head).substr(0, prefix_bytes(head, 50))).find("<?XML") !=
            std::string::npos &&
        upper_ascii(text.substr(0, prefix_bytes(text, 600))).find("<OFX>") != std::string::npos;
    if (head.starts_with("OFXHEADER:") || head.starts_with("<OFX>") || xml_ofx)
        return hand_over(_parse_ofx(text), sink);
    if (head.starts_with("!TYPE:")) return hand_over(_parse_qif(text), sink);

    // The first non-blank rows are kept until the layout is known; every later row is turned
    // into a record as it is read.
    ParseResult result;
    std::vector<CsvRow> rows;
    std::optional<CsvRecordReader> reader;
    bool decided = false;
    auto emit = [&sink](ParsedRecord&& rec) { sink.record(std::move(rec)); };
    // Runs once: either when the tenth non-blank row arrives or after the whole text is read. It
    // picks a reader, reports the bank to the sink before any record and replays the buffered
    // rows.
    auto decide = [&] {
        decided = true;
        if (rows.empty()) {
            result.bank = "Unknown";
            result.warnings.push_back("File appears to be empty");
        } else if (auto header = _find_header_row(rows)) {
            if (const BankLayout* layout = _match_signature(rows[*header])) {
                reader = CsvRecordReader::with_signature(rows[*header], *layout, emit);
                result.bank = layout->name;
            } else {
                reader = CsvRecordReader::generic(rows[*header], emit);
                result.bank = "Generic CSV";
            }
            // The header and every row above it are dropped, so only data rows are replayed.
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(*header) + 1);
        } else if (_looks_like_wells_fargo(rows)) {
            reader = CsvRecordReader::wells_fargo(emit);
            result.bank = "Wells Fargo";
        } else {
            result.bank = "Unknown";
            result.warnings.push_back(
                "Could not detect a date/description header row in this file");
        }
        sink.bank(result.bank);
        if (reader)
            for (const auto& row : rows) reader->row(row);
        // Swapping with an empty vector releases the buffer's memory, not just its contents.
        std::vector<CsvRow>().swap(rows);
    };
    for_each_csv_row(text, [&](CsvRow& row) {
        if (decided) {
            // After the decision, rows go straight to the reader, which skips blank ones. With no
            // reader, the rest of the file is read but ignored.
            if (reader) reader->row(row);
        } else if (!all_blank(row)) {
            rows.push_back(std::move(row));
            // Blank rows are never buffered, so the header search covers the first ten non-blank
            // rows.
            if (rows.size() == kHeadRows) decide();
        }
    });
    // A file with fewer than ten non-blank rows is decided here. With no rows at all it reports
    // "File appears to be empty".
    if (!decided) decide();
    if (reader) {
        reader->finish(result.warnings);
        // A header-led file that matched no known layout and produced no records gets a second
        // warning on top of the skipped-row count.
        if (result.bank == "Generic CSV" && reader->made() == 0)
            result.warnings.push_back(
                "Could not recognize column layout — try a different export format");
    }
    return result;
}

ParseResult detect_and_parse(std::string_view text, std::string_view filename) {
    // Gathers the records into a vector through the sink-based overload and puts them into the
    // result.
    struct Collect final : RecordSink {
        std::vector<ParsedRecord>* out;
        void record(ParsedRecord&& rec) override { out->push_back(std::move(rec)); }
    };
    std::vector<ParsedRecord> records;
    Collect collect;
    collect.out = &records;
    ParseResult result = detect_and_parse(text, filename, collect);
    result.records = std::move(records);
    return result;
}

}  // namespace tillhaven::bank
