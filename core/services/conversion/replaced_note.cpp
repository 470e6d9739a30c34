#include "services/conversion/replaced_note.h"

#include "services/notebooks/note.h"

namespace qm::services {

CoreStatus keep_note_text_before_replace(store::Tx& tx, std::string_view note_id) {
  QM_TRY_ASSIGN(Note note, get_note(tx.conn, note_id));
  // Settled: the window that holds back typing saves must not hold back this one.
  return record_note_revision(tx, note, /*unsettled=*/false);
}

}  // namespace qm::services
