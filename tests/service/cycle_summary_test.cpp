// The one-line summary of the last cycle, for a service manager's status.
#include "service/cycle_summary.h"

#include <gtest/gtest.h>

#include "service/health_time_text.h"

namespace kdv {
namespace {

TEST(CycleSummary, SaysWhatTheCycleDid) {
    THealthState s;
    EXPECT_EQ(CycleSummary(s), "gestartet, erster Abrufzyklus folgt");

    s.LastCycleStart = 1'800'000'000;
    s.LastCycleEnd = 1'800'000'004;
    const std::string head = "Abrufzyklus " + LocalTimeText(1'800'000'000) + ": ";
    s.Job(THealthJob::Deliveries).Active = true;
    s.Job(THealthJob::Deliveries).Pending = 1;
    EXPECT_EQ(CycleSummary(s), head + "1 Eintrag offen; alles erfolgreich");

    s.Job(THealthJob::Imap).Active = true;
    s.MailsLastCycle = {1, 2, 0, 3};
    s.Job(THealthJob::Journal).Active = true;
    s.Job(THealthJob::Journal).Pending = 2;
    s.Job(THealthJob::Journal).FailedCycles = 2;
    s.Job(THealthJob::Imap).FailedCycles = 1;
    EXPECT_EQ(CycleSummary(s), head +
                                   "1 Mail abgelegt, 2 abgewiesen, 0 in Fehler/, 3 im Postfach; 3 Einträge offen; "
                                   "Versand neuer Journaleinträge seit 2 Zyklen nicht erfolgreich; Abruf des "
                                   "IMAP-Postfachs seit 1 Zyklus nicht erfolgreich");
}

}  // namespace
}  // namespace kdv
