/*
 * Reads the live thoughts of one context, oldest first, for callers that sort them further
 * themselves.
 */
#include "services/contexts/context_thoughts.h"

#include <string>

#include "store/codecs.h"

namespace qm::services {

CoreResult<std::vector<Entry>> live_entries_of_context(store::Connection& c,
                                                       std::string_view context_id) {
  // rid orders thoughts created at the same time. Moved thoughts are kept, so a caller that wants
  // only those still here tests moved_to.
  static const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                                 " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL "
                                 "ORDER BY created_at, rid";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({std::string(context_id)}));
  return collect_entries(st);
}

}  // namespace qm::services
