// The one line when a job keeps failing, and the one when it works again:
// said once per run of failures, however long it lasts.
#include "service/job_alerts.h"

#include <gtest/gtest.h>

#include "service/health_time_text.h"

namespace kdv {
namespace {

// Runs the job's cycles (true: success) and collects the lines said.
std::vector<std::string> Said(const std::vector<bool>& cycles, int critical = 3) {
    TJobHealth job;
    std::vector<std::string> lines;
    for (const bool ok : cycles) {
        if (ok) {
            job.FailedCycles = 0;
            job.FailingSince.reset();
        } else {
            if (job.FailedCycles++ == 0) job.FailingSince = 1'800'000'000;
            job.LastError = "Verbindung abgelehnt";
        }
        if (auto line = JobAlert(THealthJob::Imap, job, critical)) lines.push_back(*line);
    }
    return lines;
}

TEST(JobAlerts, SaidOncePerRunOfFailures) {
    const std::string alert = "Abruf des IMAP-Postfachs seit " + LocalTimeText(1'800'000'000) +
                              " nicht erfolgreich: Verbindung abgelehnt";
    const std::string clear = "Abruf des IMAP-Postfachs wieder erfolgreich.";
    struct TCase {
        const char* what;
        std::vector<bool> cycles;
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {"all well", {true, true, true}, {}},
        {"two failures stay below the limit", {false, false, true, false, false, true}, {}},
        {"the third failure alerts once", {false, false, false, false, false}, {alert}},
        {"the next success clears once", {false, false, false, true, true}, {alert, clear}},
        {"a second run alerts again", {false, false, false, true, false, false, false}, {alert, clear, alert}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Said(c.cycles), c.lines) << c.what;
    EXPECT_EQ(Said({false}, 1), std::vector<std::string>{alert}) << "limit from the settings";
}

}  // namespace
}  // namespace kdv
