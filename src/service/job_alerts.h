#pragma once
// The one level-0 line when a job has failed too many cycles in a row, and
// the one line when it works again: the log's level-3 lines repeat every
// cycle, these two say once that something changed.
#include <optional>
#include <string>

#include "service/health_state.h"

namespace kdv {

// Called after the job's cycle has been counted in `health`. Returns the
// line to write, at most once per run of failures (marking `health` as
// alerted), or the all-clear once the job succeeded after such a line.
// Nothing otherwise.
std::optional<std::string> JobAlert(THealthJob job, TJobHealth& health, int critical_cycles);

}  // namespace kdv
