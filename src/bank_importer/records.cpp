#include "bank_importer/records.h"

namespace tillhaven::bank {

Json to_json(const ParsedRecord& r) {
    Json j = Json::object();
    j["date"] = r.date;
    j["description"] = r.description;
    j["amount"] = r.amount;
    j["type"] = r.type;
    j["category"] = r.category;
    j["raw_category"] = r.raw_category;
    j["cleared"] = r.cleared;
    if (r.posted_date) j["posted_date"] = *r.posted_date;
    if (r.merchant) j["merchant"] = *r.merchant;
    if (r.mcc.present) j["mcc"] = r.mcc.value ? Json(*r.mcc.value) : Json(nullptr);
    if (r.card_last4.present)
        j["card_last4"] = r.card_last4.value ? Json(*r.card_last4.value) : Json(nullptr);
    if (r.running_balance) j["running_balance"] = *r.running_balance;
    if (r.check_number) j["check_number"] = *r.check_number;
    if (r.fitid) j["fitid"] = *r.fitid;
    if (r.source) j["source"] = *r.source;
    return j;
}

}  // namespace tillhaven::bank
