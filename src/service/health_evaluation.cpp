#include "service/health_evaluation.h"

#include <algorithm>
#include <vector>

#include "service/health_time_text.h"

namespace kdv {
namespace {

struct TFinding {
    TCheckState State;
    std::string Text;
};

int Severity(TCheckState state) {
    // UNKNOWN says less than CRITICAL: a known fault wins.
    switch (state) {
        case TCheckState::Ok: return 0;
        case TCheckState::Warning: return 1;
        case TCheckState::Unknown: return 2;
        case TCheckState::Critical: return 3;
    }
    return 0;
}

std::string Seconds(std::int64_t seconds) { return std::to_string(seconds) + " s"; }

std::string Entries(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " Eintrag offen" : " Einträge offen");
}

std::string Cycles(std::int64_t count) { return std::to_string(count) + (count == 1 ? " Zyklus" : " Zyklen"); }

// A threshold for the performance data: alert above `value`; empty when
// the check is off.
std::string Above(std::int64_t value, bool on = true) { return on ? std::to_string(value) : ""; }

}  // namespace

TCheckResult EvaluateHealth(const THealthState& state, const TMonitoringThresholds& t, TUnixSeconds now,
                            const std::function<bool(std::int64_t)>& alive) {
    std::vector<TFinding> findings;
    const std::int64_t interval = std::max<std::int64_t>(state.CycleIntervalSeconds, 1);
    const std::int64_t warn_age = t.ZyklenWarnung * interval;
    const std::int64_t crit_age = t.ZyklenKritisch * interval;

    if (state.State == kStateRunning) {
        if (!alive(state.Pid)) {
            findings.push_back({TCheckState::Critical, "Prozess " + std::to_string(state.Pid) +
                                                           " läuft nicht mehr, status.json meldet ihn als laufend"});
        }
    } else if (state.State == kStateStopped && !state.StartError.empty()) {
        findings.push_back({TCheckState::Critical, "Start am " + LocalTimeText(state.StartTime) +
                                                       " fehlgeschlagen: " + state.StartError});
    } else if (state.State == kStateStopped) {
        findings.push_back({TCheckState::Critical, "Dienst beendet am " + LocalTimeText(state.Written)});
    } else {
        findings.push_back({TCheckState::Unknown, "unbekannter Zustand \"" + state.State + "\" in status.json"});
    }

    const std::int64_t cycle_age = std::max<std::int64_t>(now - state.LastCycleEnd.value_or(state.StartTime), 0);
    const std::int64_t file_age = now - state.Written;
    if (state.State == kStateRunning && file_age > crit_age) {
        findings.push_back({TCheckState::Critical, "status.json seit " + Seconds(file_age) +
                                                       " nicht geschrieben (kritisch ab " + Seconds(crit_age) + ")"});
    } else if (cycle_age > crit_age) {
        findings.push_back({TCheckState::Critical, "letzter Abrufzyklus vor " + Seconds(cycle_age) +
                                                       " (kritisch ab " + Seconds(crit_age) + ")"});
    } else if (cycle_age > warn_age) {
        findings.push_back({TCheckState::Warning, "letzter Abrufzyklus vor " + Seconds(cycle_age) +
                                                      " (Warnung ab " + Seconds(warn_age) + ")"});
    }

    std::int64_t failed_cycles = 0;
    std::int64_t pending = 0;
    std::int64_t oldest = 0;
    bool counted = false;
    for (const THealthJob job : kHealthJobs) {
        const TJobHealth& j = state.Job(job);
        if (!j.Active) continue;
        failed_cycles = std::max(failed_cycles, j.FailedCycles);
        counted = counted || j.Pending.has_value();
        pending += j.Pending.value_or(0);
        oldest = std::max(oldest, j.OldestPendingSeconds.value_or(0));
        if (j.FailedCycles < t.FehlzyklenWarnung) continue;
        const TCheckState level =
            j.FailedCycles >= t.FehlzyklenKritisch ? TCheckState::Critical : TCheckState::Warning;
        findings.push_back({level, std::string(HealthJobName(job)) + " seit " + Cycles(j.FailedCycles) +
                                       " nicht erfolgreich: " + j.LastError});
    }
    if (t.OffenWarnungMinuten > 0 && oldest > t.OffenWarnungMinuten * 60) {
        findings.push_back({TCheckState::Warning, Entries(pending) + ", der älteste seit " +
                                                      std::to_string(oldest / 60) + " min"});
    }
    if (t.FehlerordnerWarnung > 0 && state.FehlerFiles24h >= t.FehlerordnerWarnung) {
        findings.push_back({TCheckState::Warning, std::to_string(state.FehlerFiles24h) +
                                                      (state.FehlerFiles24h == 1 ? " Mail" : " Mails") +
                                                      " in 24 h in Fehler/ aufbewahrt"});
    }

    TCheckResult result;
    result.State = TCheckState::Ok;
    std::stable_sort(findings.begin(), findings.end(),
                     [](const TFinding& a, const TFinding& b) { return Severity(a.State) > Severity(b.State); });
    for (const TFinding& f : findings) {
        if (Severity(f.State) > Severity(result.State)) result.State = f.State;
        if (!result.Reason.empty()) result.Reason += "; ";
        result.Reason += f.Text;
    }
    // The rows waiting belong to every reason: they are what the fault
    // holds up. Rows that were never counted are not reported as none.
    const std::string waiting = counted ? Entries(pending) : "";
    if (result.State == TCheckState::Ok) {
        result.Reason = "letzter Abrufzyklus vor " + Seconds(cycle_age) + (counted ? ", " + waiting : "");
    } else if (counted && result.Reason.find(waiting) == std::string::npos) {
        result.Reason += "; " + waiting;
    }

    result.PerfData = "cycle_age=" + std::to_string(cycle_age) + "s;" + Above(warn_age) + ";" + Above(crit_age) +
                      ";0 pending=" + std::to_string(pending) + ";;;0 oldest_pending=" + std::to_string(oldest) +
                      "s;" + Above(t.OffenWarnungMinuten * 60, t.OffenWarnungMinuten > 0) +
                      ";;0 failed_cycles=" + std::to_string(failed_cycles) + ";" +
                      Above(t.FehlzyklenWarnung - 1) + ";" + Above(t.FehlzyklenKritisch - 1) +
                      ";0 kept_24h=" + std::to_string(state.FehlerFiles24h) + ";" +
                      Above(t.FehlerordnerWarnung - 1, t.FehlerordnerWarnung > 0) + ";;0";
    return result;
}

std::string CheckLine(const TCheckResult& result) {
    static constexpr const char* kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    // The conventions reserve "|" for the start of the performance data.
    // A server's message may span lines; the conventions want one.
    std::string reason;
    for (const char c : result.Reason) {
        if (c == '\r' || c == '\n') {
            if (!reason.empty() && reason.back() != ' ') reason += ' ';
        } else {
            reason += c == '|' ? '/' : c;
        }
    }
    std::string line = std::string("DIRAVID ") + kNames[static_cast<int>(result.State)] + " - " + reason;
    if (!result.PerfData.empty()) line += " | " + result.PerfData;
    return line;
}

int CheckExitStatus(TCheckState state) { return static_cast<int>(state); }

}  // namespace kdv
