#pragma once
// Storing imported records: the account choice and the duplicate test against the ledger.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::ledger {

struct ImportOutcome {
    std::int64_t account_id = 0;
    int created = 0, duplicates = 0, errors = 0;
    // (amount, type) of every stored row, for the debt balance step.
    std::vector<std::pair<double, std::string>> stored;
};

// The account named exactly `name` (archived ones too), or a new checking account of that name.
std::int64_t import_account(db::Session& s, const std::string& name);

// A record as the commit reads it, checked and with its description normalized before the
// write transaction begins (so that the lock is held only for lookups and inserts).
struct ImportRecord {
    const Json* source = nullptr;  // the request's record, for the columns read when storing
    std::string error;             // why it cannot be read (counted as an error)
    bool skip = false;             // empty description or no positive amount: counted nowhere
    std::string date, description, normalized, type, category, fitid;
    double amount = 0.0;
};
// The records (already in chronological order) as the commit reads them; `records` must
// outlive the result.
std::vector<ImportRecord> read_import_records(const std::vector<Json>& records);

// Stores the records into the account inside the session's transaction, skipping duplicates; a
// record that cannot be read or stored counts as an error and the rest go on. Does not commit.
// Rows stored for earlier records are seen by the duplicate test of later ones. Each record
// costs about the same whatever the ledger holds: the account's rows of a record's day are read
// once into an index by type and amount, and the fuzzy rule is tried only against rows it could
// match.
ImportOutcome store_records(db::Session& s, std::int64_t account_id,
                            const std::vector<ImportRecord>& records);

}  // namespace tillhaven::ledger
