#pragma once
// The short list of conversions the workspace follows, and throwing a draft away.
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/draft.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

// Those under way or waiting (running, review, stopped, failed), or all of them; never an
// archived one. Newest change first, then by id.
CoreResult<std::vector<ConversionSummary>> list_conversions(store::Connection& c, bool all);
void write_conversion_summary(json::Writer& w, const ConversionSummary& s);

// The draft view of one conversion, read on the reader connection.
CoreResult<ConversionDraft> read_conversion_draft(store::Store& store, std::string_view id);

// Every section of the conversion still pending becomes rejected, decided now by the
// transaction's actor.
CoreStatus reject_pending_sections(store::Tx& tx, std::string_view generation_id);

// A draft in review, or a stopped or failed conversion, becomes discarded and its pending
// sections rejected; an AI client's proposal is archived instead, never discarded.
CoreStatus discard_conversion(store::Store& store, std::string_view conversion_id);

}  // namespace qm::services
