#pragma once
// The scope of a conversion: the plan of the material it sends, item by item and unit by unit,
// with the standing of every context involved. It is stored as JSON in the conversion's row,
// written once when the conversion starts and never rewritten; the reader is strict (see
// record_json.h) and accepts every version number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "json/json.h"
#include "services/conversion/context_ids.h"
#include "services/conversion/record_json.h"

namespace qm::services {

inline constexpr int64_t kScopeVersion = 2;

// A context's standing for one conversion. Besides the converted context, the contexts standing
// saved or allowed_once are those whose material the run carries.
enum class Standing : uint8_t {
  Converted = 0,
  Saved,
  NeedsAnswer,
  AllowedOnce,
  Declined,
  Unavailable
};
QM_ENUM_CODES(Standing, "converted", "saved", "needs_answer", "allowed_once", "declined",
              "unavailable")

// The material's source types.
inline constexpr std::string_view kSourceEntry = "entry";
inline constexpr std::string_view kSourceNote = "exploration_note";
inline constexpr std::string_view kSourceRef = "ref";
inline constexpr std::string_view kSourceContext = "context";

// One piece of material; lines name it by its position in the scope's items.
struct Item {
  std::string tag;  // what the model cites: t, n, r or c and a number
  std::string source_type;
  std::string id;
  int64_t rev = 0;
  ContextIds contexts;
  std::string kind;
  bool coverage = false;  // an open question, decision or fact whose coverage is checked
  bool target = false;    // a note of the notebook being updated
};

struct HeadingLine {
  std::string text;
};
struct NotebookLine {
  std::string id;
  bool title = false;   // the notebook's title is included
  bool target = false;  // the notebook being updated
};
struct ItemLine {
  uint64_t item = 0;  // position in the scope's items
  uint8_t depth = 0;
  bool answer = false;  // an answer placed under its question
  bool cont = false;    // continues from the previous unit
};
// Written with the key "k": "h", "nb" or "i".
using Line = std::variant<HeadingLine, NotebookLine, ItemLine>;

struct Unit {
  std::vector<Line> lines;
  std::optional<std::string> day;  // YYYY-MM-DD of the root thought of a unit of thoughts
  bool target = false;             // holds notes of the notebook being updated
};

struct LeftOut {
  std::string what;
  std::string reason;
  int64_t count = 0;
};

struct ConversionNotebook {
  std::string id;
  std::string title;
  int64_t notes = 0;
  int64_t notes_included = 0;
  bool title_included = false;
  bool excluded_by_you = false;
  std::vector<std::string> contexts;
};

struct ScopeContext {
  std::string id;
  Standing standing = Standing::Converted;
};

// Every member has an initializer, so a scope built with designated initializers names only
// what it sets.
struct Scope {
  int64_t v = kScopeVersion;
  std::string context_id{};
  uint64_t budget_chars = 0;
  uint32_t output_tokens = 0;
  uint64_t item_cap = 0;
  bool hierarchical = false;
  std::vector<Item> items{};
  Unit context_unit{};
  std::vector<Unit> units{};
  std::vector<std::vector<uint64_t>> maps{};  // per condensing request, positions in `units`
  std::vector<ScopeContext> contexts{};
  std::vector<std::string> excluded_notebooks{};
  std::vector<ConversionNotebook> notebooks{};
  std::vector<LeftOut> left_out{};
  int64_t thoughts = 0;
  int64_t answers = 0;
  int64_t notes = 0;
  int64_t references = 0;
  std::optional<std::string> target{};  // the notebook updated; none for a new one
  std::vector<std::string> sources{};   // contexts whose own material is included
};

// The stored text; the Json error of the reader when it does not read.
CoreResult<Scope> read_scope(std::string_view text);

// The writers, keys in their declared order, absent optional values as null.
void write_scope(json::Writer& w, const Scope& s);
std::string scope_json(const Scope& s);
// The key "notebooks" and its array.
void write_conversion_notebooks(json::Writer& w, const std::vector<ConversionNotebook>& list);
// The key "left_out" and its array.
void write_left_out_list(json::Writer& w, const std::vector<LeftOut>& list);
void write_standing(json::Writer& w, Standing s);
void write_unit(json::Writer& w, const Unit& u);
void write_index_list(json::Writer& w, const std::vector<uint64_t>& list);

// Readers of the nested records, for the record reader (found by argument-dependent lookup).
record_json::Decoded<void> read_value(const json::Value& v, Standing& out);
record_json::Decoded<void> read_value(const json::Value& v, Item& out);
record_json::Decoded<void> read_value(const json::Value& v, Line& out);
record_json::Decoded<void> read_value(const json::Value& v, Unit& out);
record_json::Decoded<void> read_value(const json::Value& v, LeftOut& out);
record_json::Decoded<void> read_value(const json::Value& v, ConversionNotebook& out);
record_json::Decoded<void> read_value(const json::Value& v, ScopeContext& out);
record_json::Decoded<void> read_value(const json::Value& v, Scope& out);

}  // namespace qm::services
