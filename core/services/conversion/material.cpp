/*
 * Gathers what a conversion may send to the model and, beside it, what stays out and what the user
 * still has to answer. Each context gets one standing for the run, and that standing decides
 * everything after it: usable contexts add their material, those that ask become questions with a
 * measured size, and a notebook note gets in only if all the contexts it carries material from are
 * usable. Contexts come first because the thoughts they bring decide which linked notebooks are
 * read, and those notebooks can bring in further contexts to judge. Items and their kept rows grow
 * in step, so that measuring can find an item's row by its index.
 */
#include "services/conversion/material.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/conversion/render.h"
#include "services/notebooks/provenance.h"

namespace qm::services {

namespace {

using StandingMap = std::map<std::string, Standing, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

// Wording of the left-out entries: the first two say what was left out, the others why notebook
// notes were.
constexpr const char* kChosenContext = "a chosen context";
constexpr const char* kNotebookNotes = "notebook notes";
constexpr const char* kUnticked = "you unticked their notebook";
constexpr const char* kFromUnavailable =
    "they carry material from a context that is archived or deleted";
constexpr const char* kFromNotAllowed =
    "they carry material from a context not allowed for this run";

// True for answered contexts too: AllowedOnce and Declined hold for this run alone, so their
// question stays listed with its answer. Converted, Saved and Unavailable ask nothing.
bool asks(Standing s) {
  return s == Standing::NeedsAnswer || s == Standing::AllowedOnce || s == Standing::Declined;
}

std::optional<store::ContextAnswer> answer_for(const AnswerMap& answers, std::string_view id) {
  auto it = answers.find(id);
  if (it == answers.end()) return std::nullopt;
  return it->second;
}

// Gives an empty string when no title is found, so a context known only through a notebook does
// not stop the gathering.
CoreResult<std::string> title_of(store::Connection& c, const std::string& id) {
  QM_TRY_ASSIGN(auto title, context_title(c, id));
  return title.value_or(std::string());
}

// What a chosen context that still needs its answer would add, measured in a scratch material.
struct QuestionSize {
  int64_t items = 0;
  int64_t chars = 0;
};

// Its branches are offered through `offered`.
CoreResult<QuestionSize> measure_context(store::Connection& c, ConversionMaterial& offered,
                                         const std::string& id, const IdSet* branches) {
  // Gathering goes into a scratch material so that nothing of an unanswered context reaches the
  // real items or units. The renderer reads the scratch's own rows, as row numbers mean nothing
  // outside the material they belong to.
  ConversionMaterial scratch;
  QM_TRY(gather_context_material(c, scratch, id, branches));
  QuestionSize size;
  size.items = static_cast<int64_t>(scratch.items.size());
  LineRenderer render(c, &scratch.rows);
  for (size_t i = 0; i < scratch.items.size(); ++i) {
    QM_TRY_ASSIGN(std::string text, render.render_item_text(scratch.items, i, kNoCap));
    size.chars += char_count(text);
  }
  for (ThoughtBranch& b : scratch.branches) offered.branches.push_back(std::move(b));
  return size;
}

// Returns the context's question, appending it with its known answer on first use. The reference
// points into the vector, so it holds only until a later call appends another question.
ContextQuestion& question_of(std::vector<ContextQuestion>& questions, const std::string& id,
                             const AnswerMap& answers) {
  for (ContextQuestion& q : questions)
    if (q.context_id == id) return q;
  ContextQuestion q;
  q.context_id = id;
  q.answer = answer_for(answers, id);
  questions.push_back(std::move(q));
  return questions.back();
}

ContextQuestion* find_question(std::vector<ContextQuestion>& questions, const std::string& id) {
  for (ContextQuestion& q : questions)
    if (q.context_id == id) return &q;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// A notebook with its contexts and notes, read once and used by all the later passes. The target
// is listed with `excluded` false, so the two flags are not set together.
struct ListedNotebook {
  NotebookContexts read;
  bool excluded = false;
  bool is_target = false;
};

}  // namespace

// Adds an item and keeps the row it was made from, returning the item's index. `row_of` must end
// up exactly as long as `items`, because the index of an item is also its place there.
size_t add_item(ConversionMaterial& m, Item item, ItemRow row) {
  m.items.push_back(std::move(item));
  ItemRows& rows = m.rows;
  // With three items added directly and a fourth added here, this fills places 0 to 2 with kNoRow
  // and the push below lands on place 3.
  rows.row_of.resize(m.items.size() - 1, kNoRow);  // items added without their rows keep none
  // The list's size before the push is the position the row is about to take, so it has to be
  // recorded first.
  auto keep = [&](auto& list, auto&& r) {
    rows.row_of.push_back(list.size());
    list.push_back(std::move(r));
  };
  // Just one branch is compiled in for each alternative, so every call pushes one entry to
  // `row_of`, also for an item without a row.
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Context>) keep(rows.contexts, r);
        if constexpr (std::is_same_v<T, ThoughtRow>) keep(rows.thoughts, r);
        if constexpr (std::is_same_v<T, Reference>) keep(rows.references, r);
        if constexpr (std::is_same_v<T, NoteRow>) keep(rows.notes, r);
        if constexpr (std::is_same_v<T, std::monostate>) rows.row_of.push_back(kNoRow);
      },
      std::move(row));
  return m.items.size() - 1;
}

// Records a row number the caller supplies and stores no row itself. ItemRows::find returns null
// when that number lies past the end of the list it searches.
size_t add_thought_item(ConversionMaterial& m, Item item, size_t row) {
  m.items.push_back(std::move(item));
  m.rows.row_of.resize(m.items.size() - 1, kNoRow);
  m.rows.row_of.push_back(row);
  return m.items.size() - 1;
}

// The order of the tests is the rule: being archived or deleted beats everything, then a saved
// permission, and the run's answer counts last. An archived context answered with AllowedOnce is
// therefore still Unavailable, and a Declined answer does not touch a context that is enabled and
// granted.
CoreResult<Standing> context_standing_for_run(store::Connection& c, std::string_view context_id,
                                              const AiDestination& destination,
                                              const AnswerMap& answers) {
  QM_TRY_ASSIGN(ContextAvailability a, context_availability(c, context_id, destination));
  if (a.deleted || a.archived) return Standing::Unavailable;
  if (a.ai_enabled && a.granted) return Standing::Saved;
  auto answer = answer_for(answers, context_id);
  if (!answer) return Standing::NeedsAnswer;
  return *answer == store::ContextAnswer::AllowedOnce ? Standing::AllowedOnce : Standing::Declined;
}

// The LEFT JOIN keeps a context that lies in no folder; its folder then comes back empty.
CoreResult<TitleAndFolder> context_title_and_folder(store::Connection& c,
                                                    std::string_view context_id) {
  return store::query_row(
      c,
      "SELECT c.title, f.name FROM contexts c LEFT JOIN folders f ON f.id = c.folder_id WHERE "
      "c.id = ?1",
      {std::string(context_id)}, [](const store::Statement& st) -> CoreResult<TitleAndFolder> {
        TitleAndFolder out;
        QM_TRY_ASSIGN(out.title, st.text(0));
        QM_TRY_ASSIGN(out.folder, st.opt_text(1));
        return out;
      });
}

// The `standing` map has to hold a context before any `standing.at` asks for it: the converted and
// chosen contexts enter first, then those found in notebooks that are not excluded. A new pass
// over the notebooks must skip the excluded ones before looking up their contexts.
CoreResult<ConversionMaterial> gather_conversion_material(store::Connection& c,
                                                          std::string_view context_id,
                                                          const AiDestination& destination,
                                                          const ConversionOptions& options,
                                                          const AnswerMap& answers) {
  // The converted context has to be allowed outright, or the gathering fails here; it gets no
  // question, unlike the other contexts.
  QM_TRY(check_ai_allowed_for_context(c, context_id, destination));
  QM_TRY_ASSIGN(Context converted, get_context(c, context_id));

  ConversionMaterial m;
  m.context_id = converted.id;
  m.context_title = converted.title;
  // Seeding the map with the converted context also keeps it from being added again when it
  // appears among the chosen contexts or in a notebook.
  StandingMap standing{{converted.id, Standing::Converted}};
  m.contexts.push_back(MaterialContext{converted.id, converted.title, Standing::Converted});

  // The other contexts the user chose, each once.
  std::vector<Context> chosen;
  for (const std::string& id : options.extra_contexts) {
    if (standing.count(id)) continue;
    QM_TRY_ASSIGN(Context other, get_context(c, id));
    QM_TRY_ASSIGN(Standing s, context_standing_for_run(c, id, destination, answers));
    standing.emplace(id, s);
    m.contexts.push_back(MaterialContext{id, other.title, s});
    chosen.push_back(std::move(other));
  }
  std::vector<Context> usable_list;
  // The converted context has to stand at position 0: it becomes item c1, and the loop over
  // further contexts starts at 1. It is moved from here, so later code uses `m.context_id`.
  usable_list.push_back(std::move(converted));
  for (const Context& other : chosen) {
    const Standing s = standing.at(other.id);
    if (usable(s)) {
      usable_list.push_back(other);
    } else {
      // Each chosen context gets an entry of its own with count 1, whereas notebook notes are
      // summed by reason further down.
      m.left_out.push_back(LeftOut{kChosenContext,
                                   s == Standing::Unavailable ? "it is archived or deleted"
                                                              : "it is not allowed for this run",
                                   1});
    }
  }
  // Each context's row as loaded above gives its item, its revision and, for measuring, its
  // fields.
  for (size_t i = 0; i < usable_list.size(); ++i) {
    const Context& uc = usable_list[i];
    const size_t at = add_item(m,
                               Item{"c" + std::to_string(i + 1),
                                    std::string(kSourceContext),
                                    uc.id,
                                    uc.rev,
                                    {uc.id},
                                    "",
                                    false,
                                    false},
                               uc);
    // The contexts' own items go into the separate context unit, ahead of the material gathered
    // from them.
    m.context_unit.lines.push_back(ItemLine{at, 0, false, false});
    m.sources.push_back(uc.id);
  }

  IdSet branch_set(options.branches.begin(), options.branches.end());
  // No chosen branches is passed on as null rather than as an empty set, which keeps "nothing
  // chosen" apart from a choice.
  const IdSet* branches = options.branches.empty() ? nullptr : &branch_set;
  QM_TRY(gather_context_material(c, m, m.context_id, branches));
  for (size_t i = 1; i < usable_list.size(); ++i) {
    // Clears the day the previous context ended on, so that it does not carry over into this
    // context's material, which opens with its own heading unit.
    m.current_day.reset();
    m.units.push_back(Unit{
        {HeadingLine{"From the context “" + usable_list[i].title + "”"}}, std::nullopt, false});
    QM_TRY(gather_context_material(c, m, usable_list[i].id, branches));
  }

  std::map<std::string, QuestionSize, std::less<>> sizes;
  for (const Context& other : chosen) {
    const std::string& id = other.id;
    const Standing s = standing.at(id);
    // Declined contexts are measured as well, so their question can still show what allowing them
    // would add.
    if (!asks(s)) continue;
    // The branches of an allowed context came with its material; only its size is wanted.
    ConversionMaterial ignored;
    QM_TRY_ASSIGN(QuestionSize size,
                  measure_context(c, s == Standing::AllowedOnce ? ignored : m, id, branches));
    sizes.emplace(id, size);
  }

  // The notebooks to read: those linked to a thought of the material, then the ones asked for.
  std::vector<std::string> notebook_ids;
  {
    // Every live link of a live notebook, in notebook order, kept when it links a thought of
    // the material. Links are few beside a material's thoughts, so each thought is looked up
    // among the linked ones rather than all of them sent to the statement.
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT x.id, l.thought_id FROM explorations x JOIN "
                            "exploration_thought_links l ON l.exploration_id = x.id WHERE "
                            "x.deleted_at IS NULL AND l.deleted_at IS NULL ORDER BY x.created_at, "
                            "x.id"));
    QM_TRY_ASSIGN(
        auto links,
        store::collect_rows(
            st, [](const store::Statement& row) -> CoreResult<std::pair<std::string, std::string>> {
              QM_TRY_ASSIGN(std::string notebook, row.text(0));
              QM_TRY_ASSIGN(std::string thought, row.text(1));
              return std::pair{std::move(notebook), std::move(thought)};
            }));
    // Both sets hold views into the strings of `links` and `m.items`, so neither may change while
    // the sets are in use.
    std::unordered_set<std::string_view> linked, in_material;
    for (const auto& [notebook, thought] : links) linked.insert(thought);
    for (const Item& i : m.items)
      if (!linked.empty() && i.source_type == kSourceEntry && linked.count(i.id))
        in_material.insert(i.id);
    for (const auto& [notebook, thought] : links) {
      if (!in_material.count(thought)) continue;
      // Rows of one notebook are adjacent thanks to the ORDER BY, so comparing with the last id is
      // enough to drop repeats: links (A, t1), (A, t2), (B, t1) give A, B.
      if (notebook_ids.empty() || notebook_ids.back() != notebook) notebook_ids.push_back(notebook);
    }
  }
  // A notebook the user named must exist and not be deleted, or the gathering fails; the linked
  // ones were already filtered by the query above.
  auto ensure_live = [&](const std::string& id) -> CoreStatus {
    QM_TRY_ASSIGN(bool live, store::query_exists(c,
                                                 "SELECT EXISTS (SELECT 1 FROM explorations WHERE "
                                                 "id = ?1 AND deleted_at IS NULL)",
                                                 {id}));
    if (!live) return make_err(CoreError::not_found("notebook " + id));
    return {};
  };
  for (const std::string& id : options.input_notebooks) {
    QM_TRY(ensure_live(id));
    if (!contains(notebook_ids, id)) notebook_ids.push_back(id);
  }
  if (options.notebook_id) {
    QM_TRY(ensure_live(*options.notebook_id));
    // Takes the target out of the ordinary list, whether it got there by a link or by request. It
    // is appended last below, so it is read once, its notes follow all others, and the exclusion
    // list does not apply to it.
    std::erase(notebook_ids, *options.notebook_id);
  }
  std::vector<ListedNotebook> listed;
  for (const std::string& id : notebook_ids) {
    QM_TRY_ASSIGN(NotebookContexts read, notebook_context_ids(c, id));
    listed.push_back(
        ListedNotebook{std::move(read), contains(options.excluded_notebooks, id), false});
  }
  if (options.notebook_id) {
    QM_TRY_ASSIGN(NotebookContexts read, notebook_context_ids(c, *options.notebook_id));
    listed.push_back(ListedNotebook{std::move(read), false, true});
  }

  // Contexts that the notebooks carry material from, in ascending id order.
  {
    IdSet found;
    for (const ListedNotebook& nb : listed) {
      // An unticked notebook adds no contexts, so nobody is asked about a context that only such a
      // notebook carries.
      if (nb.excluded) continue;
      found.insert(nb.read.context_ids.begin(), nb.read.context_ids.end());
      for (const NotebookContextNote& n : nb.read.notes)
        found.insert(n.context_ids.begin(), n.context_ids.end());
    }
    for (const std::string& id : found) {
      if (standing.count(id)) continue;
      QM_TRY_ASSIGN(Standing s, context_standing_for_run(c, id, destination, answers));
      standing.emplace(id, s);
      QM_TRY_ASSIGN(std::string title, title_of(c, id));
      m.contexts.push_back(MaterialContext{id, std::move(title), s});
    }
  }

  for (const Context& other : chosen) {
    if (!asks(standing.at(other.id))) continue;
    // Chosen contexts get their question even if no notebook mentions them; the mark later adds
    // the size of their own material.
    question_of(m.questions, other.id, answers).chosen = true;
  }
  for (const ListedNotebook& nb : listed) {
    if (nb.excluded) continue;
    for (const std::string& id : nb.read.context_ids) {
      if (!asks(standing.at(id))) continue;
      ContextQuestion& q = question_of(m.questions, id, answers);
      // The notebook's title counts as one item and each note from the context as another. A title
      // of 10 characters and two notes of 50 characters in all give 3 items and 60 characters.
      q.items += 1;
      q.chars += char_count(nb.read.title);
      int64_t notes = 0;
      for (const NotebookContextNote& n : nb.read.notes)
        if (contains(n.context_ids, id)) ++notes;
      q.notebooks.push_back(QuestionNotebook{nb.read.notebook_id, nb.read.title, notes});
    }
    for (const NotebookContextNote& n : nb.read.notes) {
      for (const std::string& id : n.context_ids) {
        ContextQuestion* q = find_question(m.questions, id);
        // A context that asks nothing has no question to add to. A note drawn from two contexts
        // that both ask counts in full in each question, so the sizes of questions can overlap.
        if (!q) continue;
        q->items += 1;
        q->chars += char_count(n.note.title) + char_count(n.note.body);
      }
    }
  }

  int64_t unticked = 0, from_unavailable = 0, from_not_allowed = 0;
  for (const ListedNotebook& nb : listed) {
    const NotebookContexts& read = nb.read;
    const int64_t live_notes = static_cast<int64_t>(read.notes.size());
    if (nb.excluded) {
      unticked += live_notes;
      m.notebooks.push_back(ConversionNotebook{read.notebook_id, read.title, live_notes, 0, false,
                                               true, read.context_ids});
      continue;
    }
    // The title is shown only when all the notebook's contexts are usable, since it may reflect
    // any of them. A notebook without contexts passes, as all_of is true for an empty range.
    const bool title_shown =
        std::all_of(read.context_ids.begin(), read.context_ids.end(),
                    [&](const std::string& id) { return usable(standing.at(id)); });
    Unit unit;
    unit.target = nb.is_target;
    unit.lines.push_back(NotebookLine{read.notebook_id, title_shown, nb.is_target});
    int64_t included = 0;
    for (const NotebookContextNote& n : read.notes) {
      bool all_usable = true, any_unavailable = false;
      for (const std::string& id : n.context_ids) {
        const Standing s = standing.at(id);
        all_usable = all_usable && usable(s);
        any_unavailable = any_unavailable || s == Standing::Unavailable;
      }
      // One unusable context is enough to leave the note out, and it is counted once. With one
      // context archived and another declined, it counts as unavailable, because an answer could
      // not bring it in. A note without contexts is let in.
      if (!all_usable) {
        (any_unavailable ? from_unavailable : from_not_allowed) += 1;
        continue;
      }
      // Numbering runs on across notebooks and skips the notes left out, so the labels have no
      // gaps.
      ++m.notes;
      const size_t at =
          add_item(m,
                   Item{"n" + std::to_string(m.notes), std::string(kSourceNote), n.note.id,
                        n.note.rev, n.context_ids, "", false, nb.is_target},
                   NoteRow{n.note.title, n.note.body});
      unit.lines.push_back(ItemLine{at, static_cast<uint8_t>(n.note.depth), false, false});
      ++included;
    }
    // Without an included note the unit is dropped, so a notebook line does not stand alone. The
    // title is kept for measuring only where the line shows it.
    if (included > 0) {
      m.units.push_back(std::move(unit));
      if (title_shown) m.rows.notebook_titles.emplace(read.notebook_id, read.title);
    }
    if (nb.is_target) {
      TargetNotebookSummary t{read.notebook_id, read.title,      live_notes, 0, 0, 0,
                              included,         read.context_ids};
      // Counts the edit state of all live notes, including those left out: with 5 live notes of
      // which 2 are left out, `notes` is 5 and `included` 3, while these counters cover all 5.
      for (const NotebookContextNote& n : read.notes) {
        switch (n.edited) {
          case NoteEdited::Unchanged:
            ++t.untouched;
            break;
          case NoteEdited::Edited:
            ++t.edited;
            break;
          case NoteEdited::NeverGenerated:
            ++t.yours;
            break;
        }
      }
      m.target = std::move(t);
    } else {
      m.notebooks.push_back(ConversionNotebook{read.notebook_id, read.title, live_notes, included,
                                               included > 0 && title_shown, false,
                                               read.context_ids});
    }
  }
  auto note_left_out = [&](const char* reason, int64_t count) {
    if (count > 0) m.left_out.push_back(LeftOut{kNotebookNotes, reason, count});
  };
  note_left_out(kUnticked, unticked);
  note_left_out(kFromUnavailable, from_unavailable);
  note_left_out(kFromNotAllowed, from_not_allowed);

  for (ContextQuestion& q : m.questions) {
    QM_TRY_ASSIGN(TitleAndFolder tf, context_title_and_folder(c, q.context_id));
    q.title = std::move(tf.title);
    q.folder = std::move(tf.folder);
    if (q.chosen) {
      // The entry is there for each chosen question, as measuring and asking used the same test on
      // the same standing.
      const QuestionSize size = sizes[q.context_id];
      q.items += size.items + 1;  // its own fields too
      q.chars += size.chars;
    }
    // Four characters are taken as one token, rounded up: 9 characters give (9 + 3) / 4 = 3, and 0
    // stay 0.
    q.estimated_tokens = (q.chars + 3) / 4;
  }
  // Has to follow the loop that fills in the titles. Chosen contexts come first, then by title;
  // the id settles equal titles, so the order does not depend on which notebook raised a question
  // first.
  std::stable_sort(m.questions.begin(), m.questions.end(),
                   [](const ContextQuestion& a, const ContextQuestion& b) {
                     if (a.chosen != b.chosen) return a.chosen;
                     if (a.title != b.title) return a.title < b.title;
                     return a.context_id < b.context_id;
                   });
  return m;
}

void write_thought_branch(json::Writer& w, const ThoughtBranch& b) {
  w.begin_object();
  w.field("id", b.id);
  w.field("context_id", b.context_id);
  w.field("label", b.label);
  w.field("kind", code_of(b.kind));
  w.field("beneath", b.beneath);
  w.field("created_at", b.created_at);
  w.end_object();
}

void write_target_summary(json::Writer& w, const TargetNotebookSummary& t) {
  w.begin_object();
  w.field("id", t.id);
  w.field("title", t.title);
  w.field("notes", t.notes);
  w.field("untouched", t.untouched);
  w.field("edited", t.edited);
  w.field("yours", t.yours);
  w.field("included", t.included);
  // Writes the context ids alone, without titles or standings.
  w.key("contexts").array(t.contexts, [](json::Writer& out, const std::string& s) {
    out.string(s);
  });
  w.end_object();
}

void write_material_context(json::Writer& w, const MaterialContext& mc) {
  w.begin_object();
  w.field("context_id", mc.context_id);
  w.field("title", mc.title);
  // Writes the key only; write_standing must follow directly to supply its value.
  w.key("standing");
  write_standing(w, mc.standing);
  w.end_object();
}

}  // namespace qm::services
