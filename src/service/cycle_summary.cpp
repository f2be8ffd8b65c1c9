#include "service/cycle_summary.h"

#include "service/health_time_text.h"

namespace kdv {

std::string CycleSummary(const THealthState& state) {
    if (!state.LastCycleEnd) return "gestartet, erster Abrufzyklus folgt";
    std::string line = "Abrufzyklus " + LocalTimeText(state.LastCycleStart.value_or(*state.LastCycleEnd)) + ":";
    std::string sep = " ";
    const auto add = [&line, &sep](const std::string& part) {
        line += sep + part;
        sep = "; ";
    };
    if (state.Job(THealthJob::Pop3).Active || state.Job(THealthJob::Imap).Active) {
        const TMailTally& m = state.MailsLastCycle;
        add(std::to_string(m.Filed) + (m.Filed == 1 ? " Mail" : " Mails") + " abgelegt, " +
            std::to_string(m.TurnedAway) + " abgewiesen, " + std::to_string(m.Kept) + " in Fehler/, " +
            std::to_string(m.Left) + " im Postfach");
    }
    std::int64_t pending = 0;
    bool counted = false;
    for (const THealthJob job : kHealthJobs) {
        const TJobHealth& j = state.Job(job);
        if (j.Active && j.Pending) {
            pending += *j.Pending;
            counted = true;
        }
    }
    if (counted) add(std::to_string(pending) + (pending == 1 ? " Eintrag offen" : " Einträge offen"));
    bool failing = false;
    for (const THealthJob job : kHealthJobs) {
        const TJobHealth& j = state.Job(job);
        if (!j.Active || j.FailedCycles == 0) continue;
        failing = true;
        add(std::string(HealthJobName(job)) + " seit " + std::to_string(j.FailedCycles) +
            (j.FailedCycles == 1 ? " Zyklus" : " Zyklen") + " nicht erfolgreich");
    }
    if (!failing) add("alles erfolgreich");
    return line;
}

}  // namespace kdv
