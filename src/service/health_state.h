#pragma once
// What the service knows about its own health: the jobs' last successes and
// failures, the rows still waiting and the mails of the last cycles. It is
// written to status.json for monitoring and read back by --status.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kdv {

// The jobs of the poll cycle, in the order the cycle runs them.
enum class THealthJob { Journal, Deliveries, Pop3, Imap };
inline constexpr std::array<THealthJob, 4> kHealthJobs{THealthJob::Journal, THealthJob::Deliveries,
                                                        THealthJob::Pop3, THealthJob::Imap};

// The job's key in status.json.
const char* HealthJobKey(THealthJob job);
// The job's name in the log and in the monitoring line.
const char* HealthJobName(THealthJob job);

// Times are seconds since 1970 (UTC), so a monitoring host in another time
// zone reads them alike.
using TUnixSeconds = std::int64_t;

struct TMailTally {
    std::int64_t Filed = 0;       // filed into the journal
    std::int64_t TurnedAway = 0;  // turned away by a rule, or automatic, and kept for 30 days
    std::int64_t Kept = 0;        // not filed whole and kept in Fehler/
    std::int64_t Left = 0;        // failed and left in the mailbox for the next pass

    TMailTally& operator+=(const TMailTally& other);
    bool operator==(const TMailTally&) const = default;
};

struct TJobHealth {
    // The job ran in the last cycle; a job switched off does not.
    bool Active = false;
    std::optional<TUnixSeconds> LastSuccess;
    // Failed cycles in a row, since the last success.
    std::int64_t FailedCycles = 0;
    // The start of the first of those cycles.
    std::optional<TUnixSeconds> FailingSince;
    // The first error line the job logged in its last failed cycle.
    std::string LastError;
    // The level-0 line about the failures was written; the next success
    // writes the all-clear.
    bool Alerted = false;
    // Rows still pending after the job's last scan (outgoing jobs only), and
    // how long the oldest has waited.
    std::optional<std::int64_t> Pending;
    std::optional<std::int64_t> OldestPendingSeconds;

    bool operator==(const TJobHealth&) const = default;
};

// What status.json says of the process.
inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateStopped = "stopped";

struct THealthState {
    std::string Version;
    std::int64_t Pid = 0;
    std::string State = kStateRunning;
    TUnixSeconds StartTime = 0;
    // Why the last start failed (the state is then "stopped"); empty after a good one.
    std::string StartError;
    // When the file was written.
    TUnixSeconds Written = 0;
    // The pause between two cycles, so the file can be judged without the
    // service's settings.
    std::int64_t CycleIntervalSeconds = 90;
    std::optional<TUnixSeconds> LastCycleStart;
    std::optional<TUnixSeconds> LastCycleEnd;
    std::array<TJobHealth, kHealthJobs.size()> Jobs{};
    TMailTally MailsLastCycle;
    TMailTally Mails24h;
    // Mails kept in Fehler/ in the last 24 hours (files written there).
    std::int64_t FehlerFiles24h = 0;

    TJobHealth& Job(THealthJob job) { return Jobs[static_cast<std::size_t>(job)]; }
    const TJobHealth& Job(THealthJob job) const { return Jobs[static_cast<std::size_t>(job)]; }
    bool operator==(const THealthState&) const = default;
};

}  // namespace kdv
