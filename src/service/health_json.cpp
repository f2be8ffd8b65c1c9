#include "service/health_json.h"

#include <nlohmann/json.hpp>

namespace kdv {
namespace {

using nlohmann::json;

json Optional(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

std::optional<std::int64_t> OptionalInt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

bool Flag(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

json TallyJson(const TMailTally& tally) {
    return {{"filed", tally.Filed}, {"turned_away", tally.TurnedAway}, {"kept", tally.Kept}, {"left", tally.Left}};
}

TMailTally TallyFrom(const json& object) {
    TMailTally tally;
    if (!object.is_object()) return tally;
    tally.Filed = OptionalInt(object, "filed").value_or(0);
    tally.TurnedAway = OptionalInt(object, "turned_away").value_or(0);
    tally.Kept = OptionalInt(object, "kept").value_or(0);
    tally.Left = OptionalInt(object, "left").value_or(0);
    return tally;
}

}  // namespace

std::string HealthToJson(const THealthState& state) {
    json jobs = json::object();
    for (const THealthJob job : kHealthJobs) {
        const TJobHealth& j = state.Job(job);
        jobs[HealthJobKey(job)] = {
            {"name", HealthJobName(job)},
            {"active", j.Active},
            {"last_success", Optional(j.LastSuccess)},
            {"failed_cycles", j.FailedCycles},
            {"failing_since", Optional(j.FailingSince)},
            {"last_error", j.LastError},
            {"alerted", j.Alerted},
            {"pending", Optional(j.Pending)},
            {"oldest_pending_seconds", Optional(j.OldestPendingSeconds)},
        };
    }
    const json document = {
        {"version", state.Version},
        {"pid", state.Pid},
        {"state", state.State},
        {"start_time", state.StartTime},
        {"start_error", state.StartError},
        {"written", state.Written},
        {"cycle_interval_seconds", state.CycleIntervalSeconds},
        {"last_cycle_start", Optional(state.LastCycleStart)},
        {"last_cycle_end", Optional(state.LastCycleEnd)},
        {"jobs", jobs},
        {"mails_last_cycle", TallyJson(state.MailsLastCycle)},
        {"mails_24h", TallyJson(state.Mails24h)},
        {"fehler_files_24h", state.FehlerFiles24h},
    };
    // Texts from servers may hold bytes that are no UTF-8: replaced, never a throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<THealthState> HealthFromJson(std::string_view text, std::string& error) {
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        error = "status.json ist kein gültiges JSON";
        return std::nullopt;
    }
    THealthState state;
    const auto pid = OptionalInt(document, "pid");
    const auto start = OptionalInt(document, "start_time");
    const auto interval = OptionalInt(document, "cycle_interval_seconds");
    const auto version = document.find("version");
    const auto run_state = document.find("state");
    if (!pid || !start || !interval || *interval <= 0 || version == document.end() || !version->is_string() ||
        run_state == document.end() || !run_state->is_string()) {
        error = "status.json ist unvollständig";
        return std::nullopt;
    }
    state.Version = version->get<std::string>();
    state.State = run_state->get<std::string>();
    state.Pid = *pid;
    state.StartTime = *start;
    state.CycleIntervalSeconds = *interval;
    if (const auto it = document.find("start_error"); it != document.end() && it->is_string()) state.StartError = *it;
    state.Written = OptionalInt(document, "written").value_or(*start);
    state.LastCycleStart = OptionalInt(document, "last_cycle_start");
    state.LastCycleEnd = OptionalInt(document, "last_cycle_end");
    if (const auto jobs = document.find("jobs"); jobs != document.end() && jobs->is_object()) {
        for (const THealthJob job : kHealthJobs) {
            const auto it = jobs->find(HealthJobKey(job));
            if (it == jobs->end() || !it->is_object()) continue;
            TJobHealth& j = state.Job(job);
            j.Active = Flag(*it, "active");
            j.LastSuccess = OptionalInt(*it, "last_success");
            j.FailedCycles = OptionalInt(*it, "failed_cycles").value_or(0);
            j.FailingSince = OptionalInt(*it, "failing_since");
            if (const auto e = it->find("last_error"); e != it->end() && e->is_string()) j.LastError = *e;
            j.Alerted = Flag(*it, "alerted");
            j.Pending = OptionalInt(*it, "pending");
            j.OldestPendingSeconds = OptionalInt(*it, "oldest_pending_seconds");
        }
    }
    if (const auto it = document.find("mails_last_cycle"); it != document.end()) state.MailsLastCycle = TallyFrom(*it);
    if (const auto it = document.find("mails_24h"); it != document.end()) state.Mails24h = TallyFrom(*it);
    state.FehlerFiles24h = OptionalInt(document, "fehler_files_24h").value_or(0);
    return state;
}

}  // namespace kdv
