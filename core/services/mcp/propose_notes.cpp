// propose_notes: a client's request checked, normalised and guarded against repeats and floods,
// its citations resolved to what the client may read, then recorded as a proposal in review.
#include <algorithm>
#include <map>

#include "services/contexts/text.h"
#include "services/conversion/scope.h"
#include "services/mcp/client_proposal.h"
#include "services/mcp/notebook_visibility.h"
#include "services/mcp/proposal_status.h"
#include "services/mcp/sorted_object.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

// The refusal texts below spell out 40, 50 and 6 themselves, so changing one of these limits means
// changing its message as well. The waiting message prints the actual count.
constexpr size_t kMaxNotes = 40;
constexpr size_t kMaxSources = 50;
constexpr int64_t kMaxLevel = 6;
constexpr int64_t kMaxWaiting = 10;

// member returns a reference, so the null it hands out must outlive the call; a static value does.
const json::Value& no_member() {
  static const json::Value null_value;
  return null_value;
}

// A member of an object; null for an absent member and for anything that is not an object.
const json::Value& member(const json::Value& obj, const char* name) {
  const json::Value* v = find_argument(obj, name);
  return v ? *v : no_member();
}

// An optional text member: none when absent or null; refused when not text or too long.
CoreResult<std::optional<std::string>> text_member(const json::Value& obj, const char* name,
                                                   int64_t limit) {
  const json::Value& v = member(obj, name);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(CoreError::invalid(quoted_name(name) + " must be text"));
  const std::string& s = v.get_ref<const std::string&>();
  // Counted in characters, and the limit itself is allowed: with a limit of 200, a text of 200
  // passes and one of 201 is refused.
  if (char_count(s) > limit) {
    return fail(CoreError::invalid(quoted_name(name) + " is longer than " + std::to_string(limit) +
                                   " characters"));
  }
  return std::optional<std::string>(s);
}

// Trimmed; blank counts as absent.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The compact text with every object's keys in byte order, as the hash of a request reads it.
void write_sorted(json::Writer& w, const json::Value& v) {
  if (v.is_object()) {
    // Holds pointers into `v`, so nothing is copied. {"b":1,"a":2} comes out as {"a":2,"b":1};
    // arrays keep their order, because there it carries meaning.
    std::map<std::string, const json::Value*> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace(it.key(), &*it);
    w.begin_object();
    for (const auto& [k, m] : members) {
      w.key(k);
      write_sorted(w, *m);
    }
    w.end_object();
  } else if (v.is_array()) {
    w.begin_array();
    for (const json::Value& item : v) write_sorted(w, item);
    w.end_array();
  } else {
    w.value(v);
  }
}

// Hashes what the client sent, before any trimming, so a change of white space gives another hash.
// Absent and null members both hash as null. The request id is left out, which lets a resend under
// a new id still be recognised.
std::string content_hash(const json::Value& args) {
  json::Writer w;
  w.begin_object();
  w.key("notebook");
  write_sorted(w, member(args, "notebook_id"));
  w.key("notes").begin_array();
  for (const json::Value& note : member(args, "notes")) {
    w.begin_object();
    // A fixed list in byte order: unknown members do not affect the hash. Adding or reordering
    // names changes every hash, and proposals already waiting would no longer match their repeats.
    for (const char* name : {"id", "parent", "replaces", "sources", "text", "title"}) {
      w.key(name);
      write_sorted(w, member(note, name));
    }
    w.end_object();
  }
  w.end_array();
  w.key("title");
  write_sorted(w, member(args, "title"));
  w.end_object();
  return store::sha256_hex(w.str());
}

struct StoredProposal {
  std::string id;
  std::string status;
  bool archived = false;
};

// The SQL passed in must select the id, the status and the archived flag, in that order.
CoreResult<std::optional<StoredProposal>> find_proposal(store::Connection& c, std::string_view sql,
                                                        const store::Params& params) {
  return store::query_opt_row(c, sql, params,
                              [](const store::Statement& st) -> CoreResult<StoredProposal> {
                                StoredProposal p;
                                QM_TRY_ASSIGN(p.id, st.text(0));
                                QM_TRY_ASSIGN(p.status, st.text(1));
                                QM_TRY_ASSIGN(p.archived, st.boolean(2));
                                return p;
                              });
}

// A repeat is a normal answer, not a refusal: the client gets the earlier proposal's id and its
// present status and can carry on as if its first call had been answered.
CoreResult<ToolAnswer> repeat_answer(store::Connection& c, const StoredProposal& p,
                                     const char* reason) {
  QM_TRY_ASSIGN(int64_t sections,
                store::query_i64(c,
                                 "SELECT COUNT(*) FROM exploration_note_proposals WHERE "
                                 "generation_id = ?1",
                                 {p.id}));
  SortedObject reply;
  reply.flag("duplicate", true);
  reply.text("note", "No new proposal was made. Ask proposal_status about this one.");
  reply.text("proposal_id", p.id);
  reply.text("reason", reason);
  reply.integer("sections", sections);
  reply.text("status", proposal_status_text(p.status, p.archived));
  ToolAnswer out;
  out.result = reply.dump();
  out.subjects.push_back(p.id);
  return out;
}

// `n` counts from 1, as the client would count its own list.
std::string note_message(size_t n, std::string_view text) {
  return "note " + std::to_string(n) + ": " + std::string(text);
}

// One cited id resolved to a source the client may read, or none when it names nothing such.
CoreResult<std::optional<ProposalSource>> resolve_source(store::Connection& c,
                                                         const ClientAccess& client,
                                                         VisibilityCache& cache,
                                                         const std::string& id) {
  using Found = std::pair<std::string, int64_t>;
  // Serves both queries below: the first column is the owning context or notebook, the second the
  // revision.
  auto pair_row = [](const store::Statement& st) -> CoreResult<Found> {
    Found f;
    QM_TRY_ASSIGN(f.first, st.text(0));
    QM_TRY_ASSIGN(f.second, st.i64(1));
    return f;
  };
  QM_TRY_ASSIGN(std::optional<Found> thought,
                store::query_opt_row(c,
                                     "SELECT context_id, rev FROM entries WHERE id = ?1 AND "
                                     "deleted_at IS NULL AND moved_to IS NULL",
                                     {id}, pair_row));
  if (thought) {
    // An id found among the thoughts is settled here; when its context is not shared the notes are
    // not tried.
    if (!is_shared(thought->first, client.shared_contexts)) return std::optional<ProposalSource>();
    return std::optional<ProposalSource>(
        ProposalSource{"", std::string(kSourceEntry), id, thought->second, {thought->first}});
  }
  QM_TRY_ASSIGN(std::optional<Found> note,
                store::query_opt_row(c,
                                     "SELECT exploration_id, rev FROM exploration_notes WHERE id = "
                                     "?1 AND deleted_at IS NULL",
                                     {id}, pair_row));
  if (!note) return std::optional<ProposalSource>();
  QM_TRY_ASSIGN(const NotebookVisibility* v, cache.get(note->first));
  // note_contexts gives nullptr for a withheld note, so a hidden notebook, a hidden note and an
  // unknown id all end as "none".
  const std::vector<std::string>* contexts = v ? v->note_contexts(id) : nullptr;
  if (contexts == nullptr) return std::optional<ProposalSource>();
  // The source takes the note's whole context set, where a thought has just its one context.
  return std::optional<ProposalSource>(
      ProposalSource{"", std::string(kSourceNote), id, note->second, *contexts});
}

}  // namespace

// The order of the checks matters: permission, then a repeated request id, the shape of the notes,
// identical content, the number waiting, and access to the notebook and sources. Recording comes
// last, so a refusal on the way leaves no proposal behind.
CoreResult<ToolAnswer> propose_notes_tool(store::Tx& tx, const ToolCall& call) {
  store::Connection& c = tx.conn;
  const ClientAccess& client = call.client;
  const json::Value& args = call.args;
  if (!client.may_propose) {
    return fail(CoreError::ai_not_allowed(
        "the user has not allowed this client to propose notes (Settings → AI clients in "
        "Quillmere)"));
  }

  QM_TRY_ASSIGN(std::optional<std::string> request_id_arg, text_member(args, "request_id", 120));
  // Trimmed before lookup and storage, so " a1 " and "a1" are one request. A blank id counts as
  // none and gives no protection against repeats.
  const std::optional<std::string> request_id = trimmed_or_none(request_id_arg);
  if (request_id) {
    // Looked up before the notes are checked and whatever the proposal's status, so a retry gets
    // its first answer even after the user has decided. The lookup is per client, so two clients
    // may use the same request id.
    QM_TRY_ASSIGN(std::optional<StoredProposal> earlier,
                  find_proposal(c,
                                "SELECT id, status, archived_at IS NOT NULL FROM "
                                "exploration_generations WHERE provider = 'mcp' AND "
                                "connection_id = ?1 AND request_id = ?2",
                                {client.client_id, *request_id}));
    if (earlier) return repeat_answer(c, *earlier, "this request id was already answered");
  }

  QM_TRY_ASSIGN(std::optional<std::string> notebook_id, text_member(args, "notebook_id", 200));
  QM_TRY_ASSIGN(std::optional<std::string> title, text_member(args, "title", 200));
  const json::Value& notes = member(args, "notes");
  if (!notes.is_array() || notes.empty()) {
    return fail(CoreError::invalid("`notes` must be a list of at least one note"));
  }
  if (notes.size() > kMaxNotes) return fail(CoreError::invalid("at most 40 notes per proposal"));

  // First pass: the notes' own names and how deep they nest.
  std::vector<std::pair<std::string, int64_t>> levels;  // a named note's id -> its level
  for (size_t i = 0; i < notes.size(); ++i) {
    const size_t n = i + 1;
    QM_TRY_ASSIGN(std::optional<std::string> parent, text_member(notes[i], "parent", 80));
    int64_t level = 0;
    if (parent) {
      auto up = std::find_if(levels.begin(), levels.end(),
                             [&](const auto& named) { return named.first == *parent; });
      if (up == levels.end()) {
        return fail(CoreError::invalid(
            note_message(n, "`parent` must be the `id` of a note listed before it")));
      }
      level = up->second + 1;
    }
    // The level is the number of ancestors: a note without a parent has 0, its child 1. Level 6 is
    // still accepted, 7 is not.
    if (level > kMaxLevel) {
      return fail(CoreError::invalid(note_message(n, "notes nest at most 6 levels deep")));
    }
    QM_TRY_ASSIGN(std::optional<std::string> id_arg, text_member(notes[i], "id", 80));
    // A note with no id, or a blank one, is allowed; it just cannot be named as a parent.
    if (std::optional<std::string> id = trimmed_or_none(id_arg)) {
      bool used = std::any_of(levels.begin(), levels.end(),
                              [&](const auto& named) { return named.first == *id; });
      if (used) {
        return fail(CoreError::invalid(note_message(n, "the `id` \"" + *id + "\" is used twice")));
      }
      // Added after the parent lookup, so a note cannot be its own parent.
      levels.emplace_back(*id, level);
    }
  }

  const std::string hash = content_hash(args);
  // Looks only at proposals still waiting and not set aside. Once the user has decided on one or
  // archived it, the same content may be proposed again.
  QM_TRY_ASSIGN(std::optional<StoredProposal> same,
                find_proposal(c,
                              "SELECT id, status, archived_at IS NOT NULL FROM "
                              "exploration_generations WHERE provider = 'mcp' AND connection_id "
                              "= ?1 AND status = 'review' AND archived_at IS NULL AND "
                              "content_hash = ?2 ORDER BY created_at DESC LIMIT 1",
                              {client.client_id, hash}));
  if (same) {
    return repeat_answer(c, *same,
                         "an identical proposal is already waiting for the user's review");
  }
  // Counted after the repeat checks, so a client that has reached the limit still gets its answer
  // for a proposal it already made.
  QM_TRY_ASSIGN(int64_t waiting,
                store::query_i64(c,
                                 "SELECT COUNT(*) FROM exploration_generations WHERE provider = "
                                 "'mcp' AND connection_id = ?1 AND status = 'review' AND "
                                 "archived_at IS NULL",
                                 {client.client_id}));
  // Ten may wait; the eleventh is refused until the user decides on one or sets it aside.
  if (waiting >= kMaxWaiting) {
    return fail(CoreError::invalid(std::to_string(waiting) +
                                   " of this client's proposals are waiting for the user's "
                                   "review: wait until they have decided on them"));
  }

  // Shared by the notebook check and the citations, so several cited notes of one notebook cost
  // one computation.
  VisibilityCache cache(c, client.shared_contexts);
  if (notebook_id) {
    QM_TRY_ASSIGN(const NotebookVisibility* v, cache.get(*notebook_id));
    if (v == nullptr) return fail(not_shared("notebook"));
    // One withheld note or a withheld title is enough to refuse, although read_notebook would
    // still show the visible part.
    if (!v->readable_entirely()) {
      return fail(CoreError::invalid(
          "changes can be proposed only to a notebook this client can read entirely"));
    }
  }

  // Second pass: each note checked and its citations resolved.
  ClientProposal p;
  p.client_id = client.client_id;
  p.client_name = client.name;
  p.title = title;
  p.notebook_id = notebook_id;
  p.request_id = request_id;
  p.content_hash = hash;
  // By now parents, ids and nesting have been checked. A refusal in this pass drops the whole
  // request, including notes already gathered in `p`.
  for (size_t i = 0; i < notes.size(); ++i) {
    const size_t n = i + 1;
    const json::Value& raw = notes[i];
    ProposedNote note;
    QM_TRY_ASSIGN(std::optional<std::string> text, text_member(raw, "text", 20'000));
    // Blank text is refused, but accepted text is kept as sent, with its outer white space.
    if (!text || trim_white_space(*text).empty()) {
      return fail(CoreError::invalid(note_message(n, "`text` is required")));
    }
    note.text = std::move(*text);
    QM_TRY_ASSIGN(std::optional<std::string> note_title, text_member(raw, "title", 200));
    note.title = note_title.value_or("");
    QM_TRY_ASSIGN(note.replaces, text_member(raw, "replaces", 200));
    // A note can replace another only inside a notebook, so a proposal without `notebook_id`
    // cannot use it.
    if (note.replaces && !notebook_id) {
      return fail(CoreError::invalid(note_message(n, "`replaces` needs `notebook_id`")));
    }
    const json::Value& sources = member(raw, "sources");
    // An absent or null list is fine and means no citations.
    if (!sources.is_null() && (!sources.is_array() || sources.size() > kMaxSources)) {
      return fail(CoreError::invalid(note_message(n, "`sources` is a list of at most 50 ids")));
    }
    for (const json::Value& cited : sources) {
      // A source that is not text refuses the whole request, unlike an id that leads nowhere,
      // which is merely counted below.
      if (!cited.is_string()) return fail(CoreError::invalid("a source is an id (text)"));
      const std::string& id = cited.get_ref<const std::string&>();
      QM_TRY_ASSIGN(std::optional<ProposalSource> source, resolve_source(c, client, cache, id));
      if (!source) {
        // Counted for each mention, since repeats are sorted out further down: an unusable id
        // cited twice adds 2. The note itself is still proposed.
        ++note.unusable;
        continue;
      }
      // The first mention of a usable id keeps its place; later ones are dropped and not counted
      // as unusable.
      bool again = std::any_of(note.sources.begin(), note.sources.end(),
                               [&](const ProposalSource& s) { return s.id == id; });
      if (!again) note.sources.push_back(std::move(*source));
    }
    QM_TRY_ASSIGN(std::optional<std::string> own_id, text_member(raw, "id", 80));
    note.id = trimmed_or_none(own_id);
    QM_TRY_ASSIGN(note.parent, text_member(raw, "parent", 80));
    p.notes.push_back(std::move(note));
  }

  // The one step here that hands the proposal over to be stored, through the call's own
  // transaction.
  QM_TRY_ASSIGN(RecordedProposal recorded, record_client_proposal(tx, p));
  SortedObject reply;
  reply.flag("duplicate", false);
  reply.text("note",
             "Nothing is written until the user approves this in Quillmere (they may edit or leave "
             "out any part). Ask proposal_status later.");
  reply.text("proposal_id", recorded.id);
  reply.integer("sections", recorded.sections);
  // A new proposal is in review and not archived, so this gives the same words proposal_status
  // would.
  reply.text("status", proposal_status_text("review", false));
  ToolAnswer out;
  out.result = reply.dump();
  out.subjects.push_back(recorded.id);
  // The target notebook is named in the access log beside the proposal; without one the log has
  // the proposal alone.
  if (notebook_id) out.subjects.push_back(*notebook_id);
  return out;
}

}  // namespace qm::services::mcp
