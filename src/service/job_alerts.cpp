#include "service/job_alerts.h"

#include "service/health_time_text.h"

namespace kdv {

std::optional<std::string> JobAlert(THealthJob job, TJobHealth& health, int critical_cycles) {
    if (health.FailedCycles == 0) {
        if (!health.Alerted) return std::nullopt;
        health.Alerted = false;
        return std::string(HealthJobName(job)) + " wieder erfolgreich.";
    }
    if (health.Alerted || health.FailedCycles < critical_cycles) return std::nullopt;
    health.Alerted = true;
    const std::string since = health.FailingSince ? LocalTimeText(*health.FailingSince) : "?";
    return std::string(HealthJobName(job)) + " seit " + since + " nicht erfolgreich: " + health.LastError;
}

}  // namespace kdv
