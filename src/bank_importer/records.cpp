/*
 * Streams one parsed bank record as a JSON object through the given writer. The seven fixed keys
 * always come first, in a set order, and each optional key is written only when the record holds
 * one. The two OptionalText fields have three outcomes: left out when never set, written as null
 * when set to nothing, else written as text.
 */
#include "bank_importer/records.h"

namespace tillhaven::bank {

void write_json(JsonWriter& w, const ParsedRecord& r) {
    auto optional_text = [&](const char* key, const OptionalText& t) {
        if (!t.present) return;
        w.key(key);
        if (t.value)
            w.value(*t.value);
        else
            w.null();
    };
    w.begin_object();
    w.key("date").value(r.date);
    w.key("description").value(r.description);
    w.key("amount").value(r.amount);
    w.key("type").value(r.type);
    w.key("category").value(r.category);
    w.key("raw_category").value(r.raw_category);
    w.key("cleared").value(r.cleared);
    if (r.posted_date) w.key("posted_date").value(*r.posted_date);
    if (r.merchant) w.key("merchant").value(*r.merchant);
    optional_text("mcc", r.mcc);
    optional_text("card_last4", r.card_last4);
    if (r.running_balance) w.key("running_balance").value(*r.running_balance);
    if (r.check_number) w.key("check_number").value(*r.check_number);
    if (r.fitid) w.key("fitid").value(*r.fitid);
    if (r.source) w.key("source").value(*r.source);
    w.end_object();
}

}  // namespace tillhaven::bank
