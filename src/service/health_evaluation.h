#pragma once
// Judging the health state by the conventions of monitoring plugins: one
// state, a short German reason, and performance data, for one output line
// and an exit status of 0 to 3.
#include <functional>
#include <string>

#include "service/health_state.h"
#include "service/monitoring_settings.h"

namespace kdv {

enum class TCheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct TCheckResult {
    TCheckState State = TCheckState::Unknown;
    std::string Reason;
    // "label=value[UOM];[warn];[crit];[min];[max]" items, blank-separated;
    // empty when nothing could be measured.
    std::string PerfData;
};

// Judges the state at `now`. `alive` tells whether the recorded process
// still runs. The worst finding decides; the reason names every finding,
// the worst first.
TCheckResult EvaluateHealth(const THealthState& state, const TMonitoringThresholds& thresholds, TUnixSeconds now,
                            const std::function<bool(std::int64_t pid)>& alive);

// "DIRAVID OK - reason | perfdata" (without " | " when there is no data).
std::string CheckLine(const TCheckResult& result);

// The exit status the conventions give the state.
int CheckExitStatus(TCheckState state);

}  // namespace kdv
