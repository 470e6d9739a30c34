#pragma once
// One read transaction over several statements, so that they see one state of the vault and pay
// for one begin and end rather than one each. On a connection already in a transaction (a write,
// or a read its caller began) nothing is begun and nothing is ended.
#include "base/core_error.h"
#include "store/connection.h"

namespace qm::store {

class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& c) : c_(c) {}
  // Ends the read: COMMIT, followed by a ROLLBACK when that fails.
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  CoreStatus begin();
  // Whether the transaction was begun here.
  bool open() const { return open_; }

 private:
  Connection& c_;
  bool open_ = false;
};

}  // namespace qm::store
