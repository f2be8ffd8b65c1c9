#include "service/health_recorder.h"

#include <algorithm>

#include "incoming/kept_mail.h"
#include "platform/utc_offset.h"
#include "service/job_alerts.h"
#include "service/service_identity.h"

namespace kdv {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
// The level of the log's error lines; lower levels are worse.
constexpr int kErrorLevel = 3;

}  // namespace

TMailTally TallyOf(const TAuswertung& outcome) {
    TMailTally tally;
    if (!outcome.Kopie.empty() && outcome.Kopie.parent_path().filename() == kFehlerOrdner) {
        tally.Kept = 1;
    } else if (outcome.Ergebnis == TAuswertungsErgebnis::Abgelegt) {
        tally.Filed = 1;
    } else if (outcome.Ergebnis == TAuswertungsErgebnis::Abgewiesen) {
        tally.TurnedAway = 1;
    } else {
        tally.Left = 1;
    }
    return tally;
}

THealthRecorder::THealthRecorder(IClock& clock) : clock_(clock) { state_.Version = kServiceVersion; }

TUnixSeconds THealthRecorder::Now() const {
    const LocalTime local = clock_.Now();
    const auto utc = local.time_since_epoch() - UtcOffsetAt(local);
    return std::chrono::duration_cast<std::chrono::seconds>(utc).count();
}

void THealthRecorder::Started(std::int64_t pid, std::chrono::milliseconds interval) {
    state_.Pid = pid;
    state_.State = kStateRunning;
    state_.StartError.clear();
    state_.StartTime = Now();
    // A shortened test interval still counts as a whole second.
    state_.CycleIntervalSeconds =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(interval).count(), 1);
}

void THealthRecorder::StartFailed(std::int64_t pid, std::chrono::milliseconds interval, const std::string& error) {
    Started(pid, interval);
    state_.State = kStateStopped;
    state_.StartError = error;
}

void THealthRecorder::CycleBegins() {
    cycle_start_ = Now();
    state_.LastCycleStart = cycle_start_;
    state_.MailsLastCycle = {};
    // A job switched off since must not keep its old failures in the judgement.
    for (TJobHealth& job : state_.Jobs) job.Active = false;
}

void THealthRecorder::JobBegins(THealthJob job) {
    job_ = job;
    job_failed_ = false;
    state_.Job(job).Active = true;
    const std::lock_guard lock(heard_mutex_);
    first_error_.clear();
}

void THealthRecorder::Heard(int level, std::string_view text) {
    if (level > kErrorLevel) return;
    const std::lock_guard lock(heard_mutex_);
    if (first_error_.empty()) first_error_ = text;
}

void THealthRecorder::JobFailed() { job_failed_ = true; }

void THealthRecorder::OutboxScanned(const TOutboxScan& scan) {
    if (!scan.Usable) JobFailed();
    if (!job_) return;
    TJobHealth& job = state_.Job(*job_);
    job.Pending = scan.Pending ? std::optional<std::int64_t>(static_cast<std::int64_t>(*scan.Pending)) : std::nullopt;
    job.OldestPendingSeconds =
        scan.OldestPendingAge ? std::optional<std::int64_t>(scan.OldestPendingAge->count()) : std::nullopt;
}

TPassOptions THealthRecorder::PassOptions() {
    TPassOptions options;
    options.on_mail = [this](const TMailFate& fate) { state_.MailsLastCycle += TallyOf(fate.outcome); };
    return options;
}

std::optional<std::string> THealthRecorder::JobEnds(int critical_cycles) {
    if (!job_) return std::nullopt;
    const THealthJob which = *job_;
    job_.reset();
    TJobHealth& job = state_.Job(which);
    if (job_failed_) {
        if (job.FailedCycles == 0) job.FailingSince = cycle_start_;
        ++job.FailedCycles;
        const std::lock_guard lock(heard_mutex_);
        job.LastError = first_error_;
    } else {
        job.FailedCycles = 0;
        job.FailingSince.reset();
        job.LastSuccess = Now();
    }
    return JobAlert(which, job, critical_cycles);
}

void THealthRecorder::CycleEnds(std::int64_t fehler_files_24h) {
    const TUnixSeconds now = Now();
    state_.LastCycleEnd = now;
    cycles_.emplace_back(now, state_.MailsLastCycle);
    while (!cycles_.empty() && cycles_.front().first <= now - kDaySeconds) cycles_.pop_front();
    state_.Mails24h = {};
    for (const auto& cycle : cycles_) state_.Mails24h += cycle.second;
    state_.FehlerFiles24h = fehler_files_24h;
}

void THealthRecorder::Stopped() { state_.State = kStateStopped; }

const THealthState& THealthRecorder::StateToWrite() {
    state_.Written = Now();
    return state_;
}

}  // namespace kdv
