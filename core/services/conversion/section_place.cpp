/*
 * Decides how one proposed section would be applied to a notebook, reading the store and writing
 * nothing. A named target note is looked up first; its text and stored hash choose between no
 * change, a replacement and a new note beside it. When there is no usable target, the section
 * becomes a new note and its title is checked against deleted generated notes. A replacement
 * carries the revision and hash of the very text that was compared.
 */
#include "services/conversion/section_place.h"

#include "services/contexts/text.h"
#include "services/conversion/notebook_notes.h"
#include "store/tx.h"

namespace qm::services {

namespace {

struct NoteRow {
  std::string title, body;
  std::optional<std::string> generated_hash;
  int64_t rev = 0;
  std::optional<std::string> parent_id;
};

}  // namespace

CoreResult<SectionPlacement> place_section(store::Connection& c, std::string_view notebook_id,
                                           std::string_view title, std::string_view body,
                                           const std::optional<std::string>& target_note_id,
                                           const std::set<std::string, std::less<>>& replaced) {
  using Op = SectionPlacement::Op;
  // A target an earlier section already replaces skips the lookup and takes the path of a section
  // without a target, deleted-title check included, so two sections never replace one note.
  if (target_note_id && !replaced.count(*target_note_id)) {
    // The notebook id is part of the condition, so a note of another notebook, like a deleted or
    // unknown one, gives no row. That is no error: the section falls through to the new-note path.
    QM_TRY_ASSIGN(
        std::optional<NoteRow> note,
        store::query_opt_row(c,
                             "SELECT title, body, generated_hash, rev, parent_id FROM "
                             "exploration_notes WHERE id = ?1 AND exploration_id = ?2 AND "
                             "deleted_at IS NULL",
                             {*target_note_id, std::string(notebook_id)},
                             [](const store::Statement& st) -> CoreResult<NoteRow> {
                               NoteRow n;
                               QM_TRY_ASSIGN(n.title, st.text(0));
                               QM_TRY_ASSIGN(n.body, st.text(1));
                               QM_TRY_ASSIGN(n.generated_hash, st.opt_text(2));
                               QM_TRY_ASSIGN(n.rev, st.i64(3));
                               QM_TRY_ASSIGN(n.parent_id, st.opt_text(4));
                               return n;
                             }));
    if (note) {
      // This comes before the edit check, so an edited note that already says the same raises no
      // finding. White space around the bodies is ignored, but titles must match exactly: body
      // "a\n" equals "a", while title "A " differs from "A".
      if (title == note->title && trim_white_space(body) == trim_white_space(note->body))
        return SectionPlacement{Op::Unchanged, {}, {}, {}, {}, false, {}};
      switch (note_edited_since_generated(note->title, note->body, note->generated_hash)) {
        // The user's note is only pointed at: the new note takes its parent, and no base revision
        // or hash is set because nothing is replaced.
        case NoteEdited::NeverGenerated:
          return SectionPlacement{
              Op::Create,
              *target_note_id,
              note->parent_id,
              {},
              {},
              true,
              Finding{std::string(kBesideYourNote),
                      "“" + std::string(trim_white_space(note->title)) +
                          "” is a note you wrote, so it is never replaced: this is proposed as a "
                          "new note beside it."}};
        // Differs from the plain replacement below only in being left out and carrying a finding;
        // the base values describe the edited text.
        case NoteEdited::Edited:
          return SectionPlacement{
              Op::Replace,
              *target_note_id,
              note->parent_id,
              note->rev,
              store::title_body_hash(note->title, note->body),
              false,
              Finding{std::string(kReplacesYourEdits),
                      "You edited this note after it was written. It is left out: to apply it, "
                      "look at the change and accept it. Accepting replaces your edits (they stay "
                      "in the note's history)."}};
        case NoteEdited::Unchanged:
          return SectionPlacement{Op::Replace,
                                  *target_note_id,
                                  note->parent_id,
                                  note->rev,
                                  store::title_body_hash(note->title, note->body),
                                  true,
                                  {}};
      }
    }
  }
  // Titles are compared without case or surrounding spaces, so " Plan" matches a deleted "plan".
  // Deleted notes without a generated hash do not count.
  QM_TRY_ASSIGN(bool deleted_before,
                store::query_exists(c,
                                    "SELECT EXISTS (SELECT 1 FROM exploration_notes WHERE "
                                    "exploration_id = ?1 AND deleted_at IS NOT NULL AND "
                                    "generated_hash IS NOT NULL AND lower(trim(title)) = "
                                    "lower(trim(?2)))",
                                    {std::string(notebook_id), std::string(title)}));
  if (deleted_before) {
    return SectionPlacement{Op::Create,
                            {},
                            {},
                            {},
                            {},
                            false,
                            Finding{std::string(kYouDeletedThis),
                                    "You deleted a generated note with this title before. It is "
                                    "left out unless you include it."}};
  }
  return SectionPlacement{Op::Create, {}, {}, {}, {}, true, {}};
}

}  // namespace qm::services
