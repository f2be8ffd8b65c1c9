#pragma once
// Keeps the health state while the service runs: the module tells it of
// start, cycles, jobs and stop; the jobs tell it how they went.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "incoming/mailbox_pass.h"
#include "outgoing/mail_versand.h"
#include "platform/clock.h"
#include "service/health_state.h"

namespace kdv {

// How a settled mail counts.
TMailTally TallyOf(const TAuswertung& outcome);

class THealthRecorder {
public:
    explicit THealthRecorder(IClock& clock);

    void Started(std::int64_t pid, std::chrono::milliseconds interval);
    // The start failed: the state is "stopped" with the reason.
    void StartFailed(std::int64_t pid, std::chrono::milliseconds interval, const std::string& error);
    void CycleBegins();
    // The job is about to run; until JobEnds the recorder hears the log.
    void JobBegins(THealthJob job);
    // A line of the log while a job runs: the first error (level 3 or
    // lower) is the reason given should the job fail. Thread-safe.
    void Heard(int level, std::string_view text);
    // The job that runs could not do its work this cycle. A job that never
    // says so has succeeded.
    void JobFailed();
    // An outgoing scan's outcome: failed or not, and the rows it left.
    void OutboxScanned(const TOutboxScan& scan);
    // Options of a mailbox pass that count every settled mail.
    TPassOptions PassOptions();
    // Counts the job's cycle; returns the level-0 line to write, if any
    // (see JobAlert).
    std::optional<std::string> JobEnds(int critical_cycles);
    // `fehler_files_24h`: see CountRecentFehlerMails.
    void CycleEnds(std::int64_t fehler_files_24h);
    void Stopped();
    // Stamps the moment the state is written.
    const THealthState& StateToWrite();
    const THealthState& State() const { return state_; }

private:
    TUnixSeconds Now() const;

    IClock& clock_;
    THealthState state_;
    std::optional<THealthJob> job_;
    bool job_failed_ = false;
    TUnixSeconds cycle_start_ = 0;
    std::mutex heard_mutex_;
    std::string first_error_;
    // The mails of each cycle of the last 24 hours.
    std::deque<std::pair<TUnixSeconds, TMailTally>> cycles_;
};

}  // namespace kdv
