// libFuzzer target: any bytes handed to the bank-file parsers, both as received (possibly not
// UTF-8) and as the preview reads them (invalid bytes replaced). Nothing may crash, hang or read
// out of bounds, and every record must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bank_importer/categorizer.h"
#include "bank_importer/parsers.h"
#include "common/encoding.h"

using namespace tillhaven;

namespace {

void check(const bank::ParseResult& r) {
    for (const auto& rec : r.records) {
        if (!(rec.amount >= 0.0) || (rec.type != "debit" && rec.type != "credit")) std::abort();
    }
    (void)bank::get_category_summary(r.records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bank::detect_and_parse(bytes));
    check(bank::detect_and_parse(utf8_replace_invalid(bytes)));
    return 0;
}
