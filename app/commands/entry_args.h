#pragma once
// The argument records of the thought, link, highlight and stream commands. Their stored
// enumerations are read in either code form (decode::CodeForm::StringOrUnitMap).
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "json/decode.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"
#include "services/entries/stream_page.h"
#include "store/codecs.h"

namespace qm::app {

// The thought commands read their stored enumerations in either code form.
inline constexpr decode::CodeForm kAnyForm = decode::CodeForm::StringOrUnitMap;

decode::Decoded<services::NewEntry> decode_new_entry(const json::Value& v);
decode::Decoded<services::EntryPatch> decode_entry_patch(const json::Value& v);
decode::Decoded<services::Answer> decode_answer(const json::Value& v);
decode::Decoded<services::NewLink> decode_new_link(const json::Value& v);
decode::Decoded<services::StreamFilter> decode_stream_filter(const json::Value& v);
decode::Decoded<services::StreamQuery> decode_stream_query(const json::Value& v);

}  // namespace qm::app
