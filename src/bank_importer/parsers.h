#pragma once
// Bank export files to normalized transaction records: format detection, CSV with the known bank
// layouts, a headerless layout and a generic reader, OFX/QFX (SGML and XML) and QIF. Bad content
// never throws: unusable files give no records and a warning that says why.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank_importer/records.h"

namespace tillhaven::bank {

// The whole file as UTF-8 text; the file name is not used (the content decides the format).
ParseResult detect_and_parse(std::string_view text, std::string_view filename = {});

// Where records go as they are made, so a large file's records need not be held at once.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // The bank's name: once, before the first record, also when there are none.
    virtual void bank(const std::string&) {}
    virtual void record(ParsedRecord&& rec) = 0;
};
// As above, with every record handed to `sink` in file order; the result holds no records.
ParseResult detect_and_parse(std::string_view text, std::string_view filename, RecordSink& sink);

using CsvRow = std::vector<std::string>;
// Comma-separated rows: fields optionally in double quotes, "" for a quote inside them, line
// breaks allowed inside quotes; CR, LF and CRLF all end a row.
std::vector<CsvRow> read_csv(std::string_view text);
// The same rows one at a time; `on_row` may move the row away.
void for_each_csv_row(std::string_view text, const std::function<void(CsvRow&)>& on_row);

struct BankLayout {
    std::string name;
    std::vector<std::string> identifying;
    std::string date, description;
    std::optional<std::string> amount, debit, credit, category, balance;
    bool rich = false;
    bool inverted = false;
};
const std::vector<BankLayout>& BANK_SIGNATURES();

std::optional<std::string> _parse_date(std::string_view text);
std::optional<double> _parse_amount(std::string_view text);
std::optional<size_t> _find_header_row(const std::vector<CsvRow>& rows);
const BankLayout* _match_signature(const std::vector<std::string>& header_cells);
std::optional<size_t> _col_index(const CsvRow& header, std::string_view name);
std::vector<ParsedRecord> _parse_with_signature(const std::vector<CsvRow>& rows, size_t header_row,
                                                const BankLayout& layout,
                                                std::vector<std::string>& warnings);
std::vector<ParsedRecord> _parse_generic(const std::vector<CsvRow>& rows, size_t header_row,
                                         std::vector<std::string>& warnings);
bool _looks_like_wells_fargo(const std::vector<CsvRow>& rows);
std::vector<ParsedRecord> _parse_wells_fargo(const std::vector<CsvRow>& rows,
                                             std::vector<std::string>& warnings);

ParseResult _parse_ofx(std::string_view text, std::vector<std::string> warnings = {});
std::string _ofx_field(std::string_view block, std::string_view name);
std::optional<std::string> _parse_ofx_date(std::string_view text);
ParseResult _parse_qif(std::string_view text, std::vector<std::string> warnings = {});
std::optional<std::string> _parse_qif_date(std::string_view text);

}  // namespace tillhaven::bank
