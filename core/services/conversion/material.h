#pragma once
// What one conversion run reads: the numbered items of the converted context, of the other
// contexts the user chose and of the notebooks linked to the material, the units in which
// requests carry them, and, for the preview, the contexts with their standing, the questions
// about contexts that need an answer, the notebooks, the branches and what is left out and why.
// Only the store is read.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/conversion_checks.h"
#include "services/conversion/destination.h"
#include "services/conversion/item_rows.h"
#include "services/conversion/scope.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

// The per-run options the user picked.
struct ConversionOptions {
  std::string context_id = {};
  std::vector<std::pair<std::string, store::ContextAnswer>> answers = {};  // later pairs win
  std::vector<std::string> excluded_notebooks = {};
  std::optional<std::string> notebook_id = {};  // the notebook being updated; none for a new one
  std::vector<std::string> extra_contexts = {};
  std::vector<std::string> branches = {};  // root thoughts whose branches alone are converted
  std::vector<std::string> input_notebooks = {};
};

// Context id -> the user's answer for this run.
using AnswerMap = std::map<std::string, store::ContextAnswer, std::less<>>;

// A root thought offered as a branch.
struct ThoughtBranch {
  std::string id;
  std::string context_id;
  std::string label;  // the first line of its body, at most 120 characters
  store::EntryKind kind = store::EntryKind::Thought;
  int64_t beneath = 0;  // children, answers and their descendants
  int64_t created_at = 0;
};

// The notebook being updated, its notes counted by how they stand against their generated text.
struct TargetNotebookSummary {
  std::string id;
  std::string title;
  int64_t notes = 0;
  int64_t untouched = 0;  // written by a conversion and unchanged
  int64_t edited = 0;     // written by a conversion, edited since
  int64_t yours = 0;      // written by the user
  int64_t included = 0;   // taken into the material
  std::vector<std::string> contexts;
};

struct MaterialContext {
  std::string context_id;
  std::string title;
  Standing standing = Standing::Converted;
};

struct ConversionMaterial {
  std::string context_id;
  std::string context_title;
  std::vector<Item> items;
  Unit context_unit;  // one item line per context item
  std::vector<Unit> units;
  // The converted context first, then the chosen ones, then those notebooks carry material from.
  std::vector<MaterialContext> contexts;
  std::vector<ContextQuestion> questions;
  std::vector<ConversionNotebook> notebooks;
  std::vector<LeftOut> left_out;
  std::vector<ThoughtBranch> branches;
  std::optional<TargetNotebookSummary> target;
  std::vector<std::string> sources;  // contexts whose own material is included
  int64_t thoughts = 0;
  int64_t answers = 0;
  int64_t notes = 0;
  int64_t references = 0;
  // The day of the last day heading, so that roots of one day share one heading.
  std::optional<std::string> current_day;
  // The rows of the items as read here, for the plan's measuring; neither the preview nor the
  // scope keeps them.
  ItemRows rows;
};

// Appends the item with the row it was made from; its position in the items.
size_t add_item(ConversionMaterial& m, Item item, ItemRow row);
// Appends an item whose thought row was read straight into `m.rows.thoughts[row]`.
size_t add_thought_item(ConversionMaterial& m, Item item, size_t row);

CoreResult<ConversionMaterial> gather_conversion_material(store::Connection& c,
                                                          std::string_view context_id,
                                                          const AiDestination& destination,
                                                          const ConversionOptions& options,
                                                          const AnswerMap& answers);

// Adds the context's live thoughts (one unit per root thought, answers under their questions)
// and its links and text references to `m`. With `branches`, only the chosen roots of a
// context that has any are used.
CoreStatus gather_context_material(store::Connection& c, ConversionMaterial& m,
                                   std::string_view context_id,
                                   const std::set<std::string, std::less<>>* branches);

// Never Converted. NotFound "context {id}" without a row.
CoreResult<Standing> context_standing_for_run(store::Connection& c, std::string_view context_id,
                                              const AiDestination& destination,
                                              const AnswerMap& answers);

struct TitleAndFolder {
  std::string title;
  std::optional<std::string> folder;
};
// The database's no-rows error without a row.
CoreResult<TitleAndFolder> context_title_and_folder(store::Connection& c,
                                                    std::string_view context_id);

inline bool usable(Standing s) {
  return s == Standing::Converted || s == Standing::Saved || s == Standing::AllowedOnce;
}

// {id, context_id, label, kind, beneath, created_at}
void write_thought_branch(json::Writer& w, const ThoughtBranch& b);
// {id, title, notes, untouched, edited, yours, included, contexts}
void write_target_summary(json::Writer& w, const TargetNotebookSummary& t);
// {context_id, title, standing}
void write_material_context(json::Writer& w, const MaterialContext& mc);

}  // namespace qm::services
