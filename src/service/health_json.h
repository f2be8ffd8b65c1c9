#pragma once
// status.json: the health state as JSON, and back.
#include <optional>
#include <string>
#include <string_view>

#include "service/health_state.h"

namespace kdv {

// Pretty-printed, so an operator can read it too.
std::string HealthToJson(const THealthState& state);

// Nothing, with `error` set (German, for the monitoring line), when the text
// is no JSON or lacks what the judgement needs (version, pid, state, start
// time, interval). Keys unknown to this version are ignored.
std::optional<THealthState> HealthFromJson(std::string_view text, std::string& error);

}  // namespace kdv
