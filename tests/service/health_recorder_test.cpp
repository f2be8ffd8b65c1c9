// How the health state follows the service's cycles: which job failed and
// why, what waits, and which mails went where in the last cycle and day.
#include "service/health_recorder.h"

#include <gtest/gtest.h>

#include "incoming/kept_mail.h"
#include "log/log_test_support.h"

namespace kdv {
namespace {

using testing::At;
using testing::TFakeClock;

class HealthRecorder : public ::testing::Test {
protected:
    TFakeClock clock{At(2026, 3, 1, 10, 0, 0)};
    THealthRecorder recorder{clock};

    void SetUp() override { recorder.Started(77, std::chrono::milliseconds{90000}); }

    // One cycle of one job; `fail` makes it report a failure after logging `lines`.
    std::optional<std::string> Cycle(THealthJob job, bool fail, const std::vector<std::pair<int, std::string>>& lines) {
        clock.Advance(std::chrono::seconds{90});
        recorder.CycleBegins();
        recorder.JobBegins(job);
        for (const auto& [level, text] : lines) recorder.Heard(level, text);
        if (fail) recorder.JobFailed();
        auto alert = recorder.JobEnds(3);
        recorder.CycleEnds(0);
        return alert;
    }
};

TEST_F(HealthRecorder, AFailingJobCountsItsCyclesWithItsFirstErrorAsReason) {
    const std::vector<std::pair<int, std::string>> lines{
        {7, "Prüfe auf neue Einträge..."}, {3, "Authentifizierung am Mailserver fehlgeschlagen: abgelehnt"},
        {3, "Mailserver nicht nutzbar: 1 Eintrag bleibt offen"}};
    EXPECT_FALSE(Cycle(THealthJob::Deliveries, true, lines));
    const TUnixSeconds first_failure = *recorder.State().LastCycleStart;
    EXPECT_FALSE(Cycle(THealthJob::Deliveries, true, lines));
    const auto alert = Cycle(THealthJob::Deliveries, true, lines);
    const TJobHealth& job = recorder.State().Job(THealthJob::Deliveries);
    EXPECT_TRUE(job.Active);
    EXPECT_EQ(job.FailedCycles, 3);
    EXPECT_EQ(job.FailingSince, first_failure);
    EXPECT_EQ(job.LastError, "Authentifizierung am Mailserver fehlgeschlagen: abgelehnt");
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->find("Versand an Empfänger seit "), std::string::npos) << *alert;
    EXPECT_FALSE(job.LastSuccess);

    EXPECT_EQ(Cycle(THealthJob::Deliveries, false, {}), "Versand an Empfänger wieder erfolgreich.");
    EXPECT_EQ(job.FailedCycles, 0);
    EXPECT_EQ(job.LastSuccess, *recorder.State().LastCycleEnd);
    EXPECT_FALSE(recorder.State().Job(THealthJob::Pop3).Active) << "a job that never ran";

    // Switched off: the next cycle does not run it, and its past is no longer judged.
    Cycle(THealthJob::Journal, false, {});
    EXPECT_FALSE(job.Active);
    EXPECT_TRUE(recorder.State().Job(THealthJob::Journal).Active);
}

// A row refused for good is logged as an error, yet the job did its work.
TEST_F(HealthRecorder, ErrorLinesAloneDoNotFailAJob) {
    Cycle(THealthJob::Journal, false, {{3, "Empfänger x@y für Nachricht (ID:4) abgelehnt"}});
    EXPECT_EQ(recorder.State().Job(THealthJob::Journal).FailedCycles, 0);
}

TEST_F(HealthRecorder, OutboxScanGivesOutcomeAndPendingRows) {
    clock.Advance(std::chrono::seconds{90});
    recorder.CycleBegins();
    recorder.JobBegins(THealthJob::Journal);
    recorder.OutboxScanned({false, 3, std::chrono::seconds{61}});
    recorder.JobEnds(3);
    const TJobHealth& job = recorder.State().Job(THealthJob::Journal);
    EXPECT_EQ(job.FailedCycles, 1);
    EXPECT_EQ(job.Pending, 3);
    EXPECT_EQ(job.OldestPendingSeconds, 61);

    recorder.JobBegins(THealthJob::Journal);
    recorder.OutboxScanned({true, std::nullopt, std::nullopt});
    recorder.JobEnds(3);
    EXPECT_EQ(job.FailedCycles, 0);
    EXPECT_FALSE(job.Pending) << "not counted is not zero";
}

TEST_F(HealthRecorder, MailsOfTheLastCycleAndTheLastDay) {
    const auto settle = [](const TPassOptions& options, TAuswertungsErgebnis result, const std::string& copy) {
        TAuswertung outcome;
        outcome.Ergebnis = result;
        outcome.Kopie = copy;
        options.on_mail(TMailFate{"Nachricht 1", outcome});
    };
    recorder.CycleBegins();
    recorder.JobBegins(THealthJob::Imap);
    const TPassOptions options = recorder.PassOptions();
    settle(options, TAuswertungsErgebnis::Abgelegt, "");
    settle(options, TAuswertungsErgebnis::Abgelegt, "");
    settle(options, TAuswertungsErgebnis::Abgewiesen, "/h/Abgewiesen/a.eml");
    // Filed in part and kept whole, or failed three times: kept in Fehler/.
    settle(options, TAuswertungsErgebnis::Abgelegt, std::string("/h/") + kFehlerOrdner + "/b.eml");
    settle(options, TAuswertungsErgebnis::Fehlgeschlagen, "");
    recorder.JobEnds(3);
    recorder.CycleEnds(1);
    EXPECT_EQ(recorder.State().MailsLastCycle, (TMailTally{2, 1, 1, 1}));
    EXPECT_EQ(recorder.State().Mails24h, (TMailTally{2, 1, 1, 1}));
    EXPECT_EQ(recorder.State().FehlerFiles24h, 1);

    clock.Advance(std::chrono::hours{23});
    recorder.CycleBegins();
    settle(recorder.PassOptions(), TAuswertungsErgebnis::Abgelegt, "");
    recorder.CycleEnds(0);
    EXPECT_EQ(recorder.State().MailsLastCycle, (TMailTally{1, 0, 0, 0}));
    EXPECT_EQ(recorder.State().Mails24h, (TMailTally{3, 1, 1, 1}));

    clock.Advance(std::chrono::hours{2});
    recorder.CycleBegins();
    recorder.CycleEnds(0);
    EXPECT_EQ(recorder.State().Mails24h, (TMailTally{1, 0, 0, 0})) << "the first cycle is more than a day old";
}

TEST_F(HealthRecorder, StartAndStopAsWritten) {
    const THealthState& s = recorder.StateToWrite();
    EXPECT_EQ(s.Pid, 77);
    EXPECT_EQ(s.State, kStateRunning);
    EXPECT_EQ(s.CycleIntervalSeconds, 90);
    EXPECT_EQ(s.Written, s.StartTime);
    EXPECT_FALSE(s.LastCycleEnd);
    clock.Advance(std::chrono::seconds{5});
    recorder.Stopped();
    EXPECT_EQ(recorder.StateToWrite().State, kStateStopped);
    EXPECT_EQ(recorder.State().Written, s.StartTime + 5);
    // A shortened test interval still gives a whole second.
    recorder.Started(77, std::chrono::milliseconds{300});
    EXPECT_EQ(recorder.State().CycleIntervalSeconds, 1);
}

}  // namespace
}  // namespace kdv
