#pragma once
// What the work timer's files share inside the library.
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/work/work.h"

namespace qm::services {

inline constexpr const char* kWorkSessionColumns =
    "s.id, s.mode, s.state, s.started_at, s.ended_at, s.duration_ms, s.stop_reason, "
    "(SELECT i.started_at FROM work_intervals i WHERE i.session_id = s.id AND i.ended_at IS "
    "NULL)";

CoreResult<WorkSession> work_session_row(const store::Statement& st);
// The first row of kWorkSessionColumns followed by `tail`, or none.
CoreResult<std::optional<WorkSession>> read_one_work_session(store::Connection& c,
                                                             std::string_view tail,
                                                             const store::Params& params);
CoreResult<std::optional<int64_t>> query_opt_i64(store::Connection& c, std::string_view sql,
                                                 const store::Params& params);
// Steps inside a write transaction, on the session as read at its start.
CoreResult<int64_t> last_interval_end(store::Connection& c, const WorkSession& s);
CoreResult<int64_t> close_work_interval(store::Connection& c, const WorkSession& s, int64_t t);
CoreStatus stop_work_session(store::Connection& c, const WorkSession& s, int64_t t,
                             std::string_view reason);

}  // namespace qm::services
