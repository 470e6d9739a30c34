#include "store/read_transaction.h"

namespace qm::store {

ReadTransaction::~ReadTransaction() {
  if (!open_) return;
  // A read that ends has nothing to undo.
  auto commit = c_.prepare("COMMIT");
  if (commit.ok() && commit->step().ok()) return;
  (void)c_.exec_batch("ROLLBACK");
}

CoreStatus ReadTransaction::begin() {
  if (open_ || c_.in_transaction()) return {};
  QM_TRY_ASSIGN(Statement st, c_.prepare("BEGIN"));
  QM_TRY(st.step());
  open_ = true;
  return {};
}

}  // namespace qm::store
