#pragma once
// Whether a statement yields a row: the existence checks of the thought services, where no row
// is an answer rather than a failure.
#include <string_view>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services {

inline CoreResult<bool> row_exists(store::Connection& c, std::string_view sql,
                                   const store::Params& params) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return st.step();
}

}  // namespace qm::services
