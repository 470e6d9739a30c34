/*
 * Turns an empty vault into a used-looking example by driving the entry, inbox, notebook and MCP
 * services under a clock that it moves itself. prepare_tutorial_vault decides from the vault's
 * markers whether to go on, writes the first marker, runs seed_tutorial, clears the clock override
 * and writes the second marker. seed_tutorial tells the example in time order through a Seeder,
 * whose methods advance the shared SeedClock before they write. Ids returned by early writes are
 * kept in locals, because later replies, notebooks and the proposal refer to them. Reordering the
 * sections therefore changes both the dates and which ids are available.
 */
#include "services/tutorial/tutorial_seed.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "services/contexts/context_service.h"
#include "services/conversion/ai_permission.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "services/entries/highlight_service.h"
#include "services/entries/utf16.h"
#include "services/folders/folder.h"
#include "services/inbox/capture_create.h"
#include "services/inbox/capture_progress.h"
#include "services/mcp/client_registry.h"
#include "services/mcp/dispatch.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook.h"
#include "services/tutorial/vault_environment.h"
#include "store/tx.h"

namespace qm::services {

namespace {

using store::EntryKind;
using store::EntryState;

constexpr int64_t kHourMs = 3'600'000;
// The first write comes one step after this, so the oldest rows are about 74 hours old.
constexpr int64_t kSeedSpanMs = 74 * kHourMs;
// Three minutes, so twenty steps fill an hour. The gap between two jump() calls limits how many
// writes fit between them: a section with more steps than that runs past the next mark and pushes
// later sections nearer to the present.
constexpr int64_t kStepMs = 180'000;
// No example write is later than this before the preparation began.
constexpr int64_t kLatestMs = 60'000;

std::string no_passage_message(std::string_view passage) {
  return "the example has no \u201C" + std::string(passage) + "\u201D to mark";
}

// One note of a notebook; `parent` names an earlier note of the same list by title.
struct SeedNote {
  const char* title;
  const char* body;
  const char* parent = nullptr;
};

// Every write of the example, each through the service that owns it and stamped one step
// after the previous one unless the caller says otherwise.
class Seeder {
 public:
  // Keeps references only, so the store and the clock must outlive the Seeder. The cursor moves in
  // the caller's SeedClock, not in a copy.
  Seeder(store::Store& store, SeedClock& clock) : store_(store), clock_(clock) {}

  // Sets the time that the following writes are stamped with, so it has to run before the service
  // call. The cursor itself is not clamped, only the stored value: once it passes one minute
  // before `now`, further steps all store that same minute and the writes no longer differ in
  // time.
  void step() {
    clock_.cursor += kStepMs;
    store_.shared->clock_override.store(std::min(clock_.cursor, clock_.now - kLatestMs));
  }
  // Moves the clock forward to `hours` before now (never back); the next write still takes a
  // step of its own.
  void jump(int64_t hours) {
    // With the cursor at 73 h 48 min before now, jump(72) moves it to 72 h and the step makes that
    // 71 h 57 min; the next entry() lands at 71 h 54 min. Had the cursor already passed the mark,
    // max would keep it, so the order of the writes survives an overfull section.
    clock_.cursor = std::max(clock_.cursor, clock_.now - hours * kHourMs);
    step();
  }

  CoreResult<std::string> folder(const char* name) {
    step();
    QM_TRY_ASSIGN(Folder f, create_folder(store_, NewFolder{name, std::nullopt}));
    return f.id;
  }

  CoreResult<std::string> context(const char* title, const char* description,
                                  std::optional<std::string> folder_id = std::nullopt) {
    step();
    QM_TRY_ASSIGN(Context c,
                  create_context(store_, NewContext{title, description, std::nullopt, folder_id}));
    return c.id;
  }

  // `parent` is the id of an entry written earlier, which places the new one beneath it; the
  // returned id can serve as the parent of the next, and that is how the example builds its
  // threads.
  CoreResult<std::string> entry(const std::string& context_id, EntryKind kind, const char* body,
                                std::optional<std::string> parent = std::nullopt) {
    step();
    QM_TRY_ASSIGN(Entry e, add_entry(store_, NewEntry{context_id, kind, body, std::nullopt,
                                                      std::move(parent)}));
    return e.id;
  }

  // Goes through answer_question rather than entry() with a parent, and returns the id of the
  // answer, not of the question. A notebook links one such answer later.
  CoreResult<std::string> answer(const std::string& question_id, const char* text) {
    step();
    QM_TRY_ASSIGN(Entry e, answer_question(store_, question_id, text));
    return e.id;
  }

  CoreStatus set_state(const std::string& id, EntryState state) {
    step();
    QM_TRY(set_entry_state(store_, id, state, std::nullopt));
    return {};
  }
  CoreStatus in_progress(const std::string& id) {
    step();
    QM_TRY(set_entry_in_progress(store_, id, true));
    return {};
  }
  CoreStatus considered(const std::string& id) {
    step();
    QM_TRY(set_entry_considered(store_, id, true));
    return {};
  }

  // An action that was done: written, then resolved a step later.
  CoreResult<std::string> done_action(const std::string& context_id, const char* body) {
    QM_TRY_ASSIGN(std::string id, entry(context_id, EntryKind::Action, body));
    QM_TRY(set_state(id, EntryState::Resolved));
    return id;
  }

  // Marks the first occurrence of `passage` in the thought; offsets in UTF-16 code units, as
  // the window measures them.
  CoreStatus highlight(const std::string& entry_id, std::string_view body, std::string_view passage,
                       const char* color) {
    // find() counts UTF-8 bytes, while add_highlight is given UTF-16 units. The two agree for
    // plain ASCII but part at the first other character: an "é" before the passage takes two bytes
    // and one unit.
    size_t at = body.find(passage);
    // Reached when a body was reworded and its passage was not. Failing here stops the whole seed,
    // so the mismatch shows at once instead of marking the wrong words.
    if (at == std::string_view::npos) return fail(CoreError::invalid(no_passage_message(passage)));
    // For "both loss curves together" in the first insight, nine units precede the passage and it
    // is 25 long, so start is 9 and end is 34, one past the last marked unit.
    const auto start = static_cast<int64_t>(to_utf16(body.substr(0, at)).size());
    const auto end = start + static_cast<int64_t>(to_utf16(passage).size());
    step();
    QM_TRY(add_highlight(store_, entry_id, start, end, color));
    return {};
  }

  CoreResult<std::string> capture(const char* text,
                                  std::optional<std::string> parent = std::nullopt) {
    step();
    NewCapture in;
    in.text = text;
    in.source = "hotkey";
    // Gives a capture its place beneath another one, as the two tax errands have beneath "Sort out
    // the tax paperwork".
    in.parent_id = std::move(parent);
    QM_TRY_ASSIGN(Capture c, create_capture(store_, in));
    return c.id;
  }
  CoreStatus mark_capture(const std::string& id, const CapturePatch& patch) {
    step();
    QM_TRY(update_capture(store_, id, patch));
    return {};
  }

  // A notebook with its notes, linked thoughts (in order) and its place in Knowledge.
  CoreStatus notebook(const char* title, const std::vector<SeedNote>& notes,
                      const std::vector<std::string>& thoughts, bool in_knowledge) {
    // One step covers creating the notebook and naming it. Each note and each linked thought then
    // takes another, so a notebook costs 1 + notes + thoughts steps.
    step();
    QM_TRY_ASSIGN(std::string id, create_notebook(store_, std::nullopt));
    QM_TRY(rename_notebook(store_, id, title, std::nullopt));
    // The notebook is read back because creating it returns only its own id, and the id of the
    // note it starts with is needed below.
    QM_TRY_ASSIGN(Notebook view, load_notebook_view(store_, id));
    if (view.notes.empty()) return fail(CoreError::invalid("a new notebook has no note"));

    // The titles are views into the literals of the SeedNote list, which outlives this vector.
    // Lookup takes the first match, so a title that serves as a parent should be unique within its
    // notebook.
    std::vector<std::pair<std::string_view, std::string>> made;  // title -> note id
    for (size_t i = 0; i < notes.size(); ++i) {
      const SeedNote& n = notes[i];
      step();
      std::string note_id;
      // The first listed note takes over the one the notebook already has, instead of leaving a
      // blank note ahead of the example's. Its `parent` is not looked at, so the first item must
      // be a top-level note.
      if (i == 0) {
        note_id = view.notes.front().id;
      } else {
        std::optional<std::string> parent;
        if (n.parent) {
          // Only notes already made can be found, so a parent has to stand before its children in
          // the list. A misspelt or later title ends in the error below rather than in a note at
          // the wrong level.
          auto up = std::find_if(made.begin(), made.end(),
                                 [&](const auto& m) { return m.first == n.parent; });
          if (up == made.end()) return fail(CoreError::invalid("no note to place a note beneath"));
          parent = up->second;
        }
        QM_TRY_ASSIGN(Note added, add_note(store_, id, parent, n.title));
        note_id = added.id;
      }
      // Runs for both branches: the reused note gets its title here, and an added one gets the
      // body that add_note was not given. It shares the step of the note's creation.
      QM_TRY(save_note(store_, note_id, NotePatch{n.title, n.body, std::nullopt}, true));
      made.emplace_back(n.title, note_id);
    }
    // Linked one by one, a step apart, so that the order of the vector is also the order of the
    // link times.
    for (const std::string& thought : thoughts) {
      step();
      QM_TRY(link_thought(store_, id, thought));
    }
    // A new notebook starts in Knowledge; only one kept out of it changes here.
    return set_notebook_in_knowledge(store_, id, in_knowledge);
  }

  store::Store& store() { return store_; }

 private:
  store::Store& store_;
  // Shared with prepare_tutorial_vault, which sets `now` and the starting cursor before the Seeder
  // is made.
  SeedClock& clock_;
};

// Builds one note of the proposal as JSON. `id` is a name used inside the proposal, not a stored
// id, while the two sources are ids of real entries.
json::Value proposed_note(const char* id, const char* title, const char* text,
                          const std::string& first_source, const std::string& second_source,
                          bool beneath_root) {
  json::Value note = json::Value::object();
  note["id"] = id;
  // "root" must match the id given to the first note in seed_tutorial. That note is built with
  // `beneath_root` false, so it carries no parent key at all.
  if (beneath_root) note["parent"] = "root";
  note["title"] = title;
  note["text"] = text;
  note["sources"] = json::Value::array({first_source, second_source});
  return note;
}

}  // namespace

// Stops at the first write that fails and does not undo the earlier ones; the caller's markers are
// what make a half-written example recognisable.
CoreResult<std::string> seed_tutorial(store::Store& store, SeedClock& clock) {
  Seeder s(store, clock);
  // The folder and the three contexts take four steps, which brings the cursor to 73 h 48 min
  // before now, well short of the first jump. The folder comes first because the app's context is
  // created inside it.
  QM_TRY_ASSIGN(std::string development, s.folder("Development"));
  QM_TRY_ASSIGN(
      std::string app,
      s.context("Build a desktop app",
                "A small desktop app for my reading list that works offline.", development));
  QM_TRY_ASSIGN(std::string ml,
                s.context("Learn machine learning", "The basics, one small experiment at a time."));
  QM_TRY_ASSIGN(std::string trip,
                s.context("Plan a weekend trip", "Two nights by the coast with friends."));

  // Three days ago: starting the app.
  s.jump(72);
  QM_TRY(s.entry(app, EntryKind::Thought, "The app should open instantly and work offline."));
  QM_TRY_ASSIGN(std::string q1,
                s.entry(app, EntryKind::Question, "Which toolkit should I build it with?"));
  // Written with q1 as its parent, so it is a thought beneath the question, whereas the two lines
  // that follow are recorded as answers.
  QM_TRY(
      s.entry(app, EntryKind::Thought, "Try each toolkit for half an hour before deciding.", q1));
  QM_TRY(s.answer(q1, "Qt: mature, with good widgets for lists."));
  QM_TRY(s.answer(q1, "GTK: fits the Linux desktop well."));
  QM_TRY_ASSIGN(std::string t1, s.entry(app, EntryKind::Thought,
                                        "The stack: Qt with SQLite. No server and no accounts."));
  QM_TRY_ASSIGN(
      std::string f1,
      s.entry(app, EntryKind::Fact, "The whole reading list lives in one file on this computer."));
  QM_TRY(s.done_action(app, "Sketch the main screen on paper"));
  QM_TRY(s.done_action(app, "Get an empty window running"));

  s.jump(50);
  QM_TRY_ASSIGN(std::string f2,
                s.entry(ml, EntryKind::Fact,
                        "Gradient descent moves the weights a small step against the gradient of "
                        "the loss."));
  QM_TRY(s.done_action(ml, "Finish the linear-regression exercise"));
  QM_TRY(s.entry(ml, EntryKind::Observation,
                 "The learning rate mattered more than the number of layers."));
  QM_TRY_ASSIGN(std::string loss_question,
                s.entry(ml, EntryKind::Question,
                        "Why did the validation loss rise while the training loss kept falling?"));
  QM_TRY_ASSIGN(std::string n1,
                s.answer(loss_question, "Overfitting: the model memorised the training set."));
  static constexpr std::string_view kI1 =
      "Plotting both loss curves together shows problems that a single accuracy number hides.";
  // data() is passed on as a C string. That works because the view covers a whole literal, which
  // ends in a null; a view of part of a text would run on past its end.
  QM_TRY_ASSIGN(std::string i1, s.entry(ml, EntryKind::Insight, kI1.data()));
  QM_TRY(s.highlight(i1, kI1, "both loss curves together", "yellow"));

  s.jump(45);
  QM_TRY(s.entry(trip, EntryKind::Thought, "Somewhere we can walk to the water and cook."));
  QM_TRY(s.entry(trip, EntryKind::Fact,
                 "The ferry takes 40 minutes; the last one back leaves at 18:30."));
  QM_TRY(s.done_action(trip, "Book the cottage"));
  QM_TRY_ASSIGN(std::string t5,
                s.entry(trip, EntryKind::Thought, "Leave on Friday evening, come back on Sunday."));
  QM_TRY_ASSIGN(std::string driver, s.entry(trip, EntryKind::Question, "Who is driving?"));
  QM_TRY(s.answer(driver, "Sam drives, and there is room for four."));
  // Packing is used as a heading: the weather thought hangs beneath it and the rain jackets
  // beneath that, three levels in all, while the cool box action sits directly beneath Packing.
  QM_TRY_ASSIGN(std::string packing, s.entry(trip, EntryKind::Thought, "Packing"));
  QM_TRY_ASSIGN(std::string weather, s.entry(trip, EntryKind::Thought, "For the weather", packing));
  QM_TRY(
      s.entry(trip, EntryKind::Thought, "Rain jackets, even if the forecast looks fine.", weather));
  QM_TRY(s.entry(trip, EntryKind::Action, "Borrow a second cool box", packing));
  QM_TRY(s.entry(trip, EntryKind::Action, "Check the Friday train times for Alex"));

  s.jump(26);
  // The deepest thread of the example: a1, then t2, then t3, then the thought about pasting a
  // link, each the parent of the next. The search box remark goes back to a1, which gives the
  // action two branches.
  QM_TRY_ASSIGN(std::string a1, s.entry(app, EntryKind::Action, "Build the add-book form"));
  QM_TRY_ASSIGN(std::string t2,
                s.entry(app, EntryKind::Thought, "Only the title is required.", a1));
  QM_TRY_ASSIGN(std::string t3,
                s.entry(app, EntryKind::Thought,
                        "Enter saves and leaves the form open for the next book.", t2));
  QM_TRY(s.entry(app, EntryKind::Thought, "Pasting a link could fill in the title one day.", t3));
  QM_TRY(s.entry(app, EntryKind::Thought, "Style it like the search box.", a1));
  QM_TRY(s.in_progress(a1));
  static constexpr std::string_view kI2 =
      "Sketching the screen showed me that search matters more than folders.";
  QM_TRY_ASSIGN(std::string i2, s.entry(app, EntryKind::Insight, kI2.data()));
  QM_TRY(s.highlight(i2, kI2, "search matters more than folders", "green"));
  QM_TRY_ASSIGN(std::string t6,
                s.entry(app, EntryKind::Thought, "A dark theme can wait until the list works."));
  // Marked as considered, which is kept apart from the state: the next idea is dropped through
  // set_state instead.
  QM_TRY(s.considered(t6));
  QM_TRY_ASSIGN(std::string social,
                s.entry(app, EntryKind::Thought, "Share the reading list on social media."));
  QM_TRY(s.set_state(social, EntryState::Dropped));
  QM_TRY_ASSIGN(std::string a2, s.entry(app, EntryKind::Action, "Make a Windows installer"));
  QM_TRY_ASSIGN(std::string f3, s.entry(app, EntryKind::Fact,
                                        "Windows warns before running an unsigned installer.", a2));
  QM_TRY_ASSIGN(std::string q3, s.entry(app, EntryKind::Question,
                                        "Is syncing between two computers needed at all?"));
  QM_TRY(s.in_progress(q3));

  s.jump(22);
  QM_TRY_ASSIGN(std::string a3,
                s.entry(ml, EntryKind::Action, "Try dropout on the digit classifier"));
  QM_TRY_ASSIGN(std::string t7, s.entry(ml, EntryKind::Thought,
                                        "Start at 0.2 and compare with the run without it.", a3));
  QM_TRY(s.entry(ml, EntryKind::Thought, "Keep the random seed the same.", t7));
  QM_TRY(s.in_progress(a3));
  QM_TRY(s.entry(ml, EntryKind::Question, "When is a smaller model better than a bigger one?"));

  s.jump(4);
  QM_TRY_ASSIGN(std::string q2,
                s.entry(app, EntryKind::Question, "Should books be grouped by shelf or by tag?"));
  QM_TRY(s.entry(app, EntryKind::Thought, "Tags would let one book be in two places.", q2));
  QM_TRY(s.entry(app, EntryKind::Thought,
                 "The first thing to show a friend: adding a book without touching the mouse."));

  // The Inbox section takes ten steps including the one in jump(), so it ends 2 h 30 min before
  // now and leaves room ahead of the notebooks.
  s.jump(3);
  QM_TRY(s.capture("A shortcut that adds a book from any program"));
  QM_TRY(s.capture("Read about learning-rate schedules"));
  QM_TRY_ASSIGN(std::string heating, s.capture("Ask Sam whether the cottage has heating"));
  // Each of the two patches in this section fills one field and leaves the other empty: the first
  // here, the task step for the receipts further down.
  QM_TRY(s.mark_capture(heating, CapturePatch{true, std::nullopt}));
  QM_TRY_ASSIGN(std::string tax, s.capture("Sort out the tax paperwork"));
  QM_TRY_ASSIGN(std::string receipts, s.capture("Find last year's receipts", tax));
  QM_TRY(s.capture("Download the bank statements", tax));
  QM_TRY(s.mark_capture(receipts, CapturePatch{std::nullopt, TaskStep::Done}));
  QM_TRY(s.capture("Renew the library card before the trip"));

  // This hour is exactly full. The jump takes 1 step and the notebooks 8, 7 and 4, together 20
  // steps of three minutes, so the cursor ends right at one hour before now. One more note or
  // linked thought would move the AI section and the proposal three minutes later.
  s.jump(2);
  QM_TRY(s.notebook(
      "Overfitting, in my own words",
      {{"What it looks like",
        "The training loss keeps falling while the validation loss starts to rise. The model is "
        "memorising the training set instead of learning what carries over to new data."},
       {"What helps", "Less capacity, more data, or stopping at the right moment."},
       {"Dropout",
        "Switch off a random share of the units while training, so that no single path carries "
        "the answer.",
        "What helps"},
       {"Early stopping",
        "Watch the validation loss and keep the weights from the epoch where it was lowest.",
        "What helps"}},
      {n1, i1, f2}, true));
  QM_TRY(s.notebook(
      "Desktop app: design and how to ship it",
      {{"The stack", "Qt with SQLite: one file on this computer, no server and no accounts."},
       {"Shipping", "An installer for Windows first; the other systems later."},
       {"Before the first release",
        "- Finish the add-book form\n- Make search quick\n- Sign the installer", "Shipping"}},
      {t1, f1, i2}, true));
  // The one notebook kept out of Knowledge, so the example shows both cases.
  QM_TRY(s.notebook(
      "Coast weekend",
      {{"Getting there",
        "Leave on Friday evening. The ferry takes 40 minutes; the last one back leaves at 18:30."},
       {"Who brings what",
        "Sam drives. Everyone brings a rain jacket; we still need a second cool box."}},
      {t5}, false));

  // An hour ago: AI allowed for the app, and an outside client that may propose notes. These
  // three share one time.
  s.jump(1);
  // These calls go to the services directly and not through the Seeder, so none of them steps the
  // clock: all three see the time left by jump(1), 57 minutes before now. The client has to be
  // registered first, since the permission is set by its id.
  QM_TRY(set_context_ai_enabled(store, app, true));
  QM_TRY_ASSIGN(mcp::AiClient client, mcp::register_ai_client(store, "Example assistant"));
  QM_TRY(mcp::set_client_may_propose(store, client.id, true));

  // Needed because call_mcp_tool is also called directly: without it the proposal would carry the
  // same time as the client's registration. With it, the proposal comes at 54 minutes before now.
  s.step();
  json::Value args = json::Value::object();
  args["title"] = "Release checklist for the app";
  args["request_id"] = "tutorial-seed-1";
  // The root note comes first and the other three name it as their parent. All eight sources are
  // entries of the app context, the only one for which AI is enabled here.
  args["notes"] = json::Value::array(
      {proposed_note("root", "Before the first release",
                     "What your notes say still has to happen before a friend can try it.", t1, i2,
                     false),
       proposed_note("features", "Adding and finding books",
                     "Finish the add-book form, then make search quick.", a1, t2, true),
       proposed_note("packaging", "Packaging",
                     "Make the Windows installer and see what Windows says about an unsigned one.",
                     a2, f3, true),
       proposed_note("later", "Can wait",
                     "A dark theme and syncing are not needed for a first version.", t6, q3,
                     true)});
  QM_TRY(mcp::call_mcp_tool(store, client.id, "propose_notes", args));
  return app;
}

// The switch settles the refusals and the finished case before the first write, so only an empty
// vault gets past it.
CoreResult<std::optional<std::string>> prepare_tutorial_vault(store::Store& store) {
  QM_TRY_ASSIGN(VaultEnvironment env, vault_environment(store));
  switch (env) {
    case VaultEnvironment::OwnWork:
      return fail(CoreError::invalid(kOwnWorkRefused));
    case VaultEnvironment::Unfinished:
      return fail(CoreError::invalid(kUnfinishedRefused));
    case VaultEnvironment::Seeded:
      // Success without a value: the example is already there, and no context id is handed back to
      // be opened.
      return std::optional<std::string>();
    case VaultEnvironment::Empty:
      break;
  }
  // Has to come before the first example row. If seeding breaks off, this marker without the seed
  // version reads as Unfinished; were it written last, the leftover rows would read as the user's
  // own work.
  QM_TRY(store::set_app_meta(store, kEnvironmentKey, kTutorialEnvironment));
  SeedClock clock;
  // Read once, so all the marks of the example are measured from the same moment however long the
  // seeding takes.
  clock.now = store::now_ms();
  clock.cursor = clock.now - kSeedSpanMs;
  // The result is held instead of being returned early on failure, because the override must be
  // cleared on both paths. Otherwise later writes in this process would go on being stamped with
  // the example's time.
  auto seeded = seed_tutorial(store, clock);
  store.shared->clock_override.store(0);
  if (!seeded.ok()) return fail(std::move(seeded).error());
  // Written last, as the sign that everything before it succeeded. If this write itself fails, the
  // vault counts as Unfinished even though the example is complete.
  QM_TRY(store::set_app_meta(store, kTutorialSeedKey, kTutorialSeedVersion));
  return std::optional<std::string>(std::move(seeded).value());
}

}  // namespace qm::services
