// The monitoring judgement of the health state: every state the
// conventions know, the findings that lead to each, and performance data
// that a monitoring system can parse.
#include "service/health_evaluation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string_view>
#include <sstream>

#include "support/case_name.h"

namespace kdv {
namespace {

constexpr TUnixSeconds kNow = 1'800'000'000;
constexpr std::int64_t kPid = 4711;
constexpr const char* kSmtpDown = "Authentifizierung am Mailserver fehlgeschlagen: Verbindung abgelehnt";

// A service that started an hour ago, ended its last cycle 30 s ago and
// runs both outgoing jobs without trouble.
THealthState Healthy() {
    THealthState s;
    s.Version = "1.0.6";
    s.Pid = kPid;
    s.StartTime = kNow - 3600;
    s.CycleIntervalSeconds = 90;
    s.LastCycleStart = kNow - 31;
    s.LastCycleEnd = kNow - 30;
    s.Written = kNow - 30;
    for (const THealthJob job : {THealthJob::Journal, THealthJob::Deliveries}) {
        s.Job(job).Active = true;
        s.Job(job).LastSuccess = kNow - 30;
        s.Job(job).Pending = 0;
        s.Job(job).OldestPendingSeconds = 0;
    }
    return s;
}

struct TJudgementCase {
    const char* name;
    std::function<void(THealthState&, TMonitoringThresholds&)> change;
    bool alive;
    TCheckState expected;
    // Parts the reason must hold, in this order.
    std::vector<std::string> reason;
    // A part it must not hold.
    const char* absent = nullptr;
};

void FailDeliveries(THealthState& s, std::int64_t cycles) {
    TJobHealth& j = s.Job(THealthJob::Deliveries);
    j.FailedCycles = cycles;
    j.LastError = kSmtpDown;
    j.Pending = 2;
    j.OldestPendingSeconds = 240;
}

const TJudgementCase kJudgements[] = {
    {"Healthy", [](THealthState&, TMonitoringThresholds&) {}, true, TCheckState::Ok,
     {"letzter Abrufzyklus vor 30 s, 0 Einträge offen"}},
    {"NoCycleYetCountsFromTheStart",
     [](THealthState& s, TMonitoringThresholds&) {
         s.StartTime = kNow - 60;
         s.Written = kNow - 60;
         s.LastCycleStart.reset();
         s.LastCycleEnd.reset();
     },
     true, TCheckState::Ok, {"letzter Abrufzyklus vor 60 s"}},
    {"OneFailedCycleWarns", [](THealthState& s, TMonitoringThresholds&) { FailDeliveries(s, 1); }, true,
     TCheckState::Warning, {"Versand an Empfänger seit 1 Zyklus nicht erfolgreich: ", kSmtpDown, "2 Einträge offen"}},
    {"ThreeFailedCyclesAreCritical", [](THealthState& s, TMonitoringThresholds&) { FailDeliveries(s, 3); }, true,
     TCheckState::Critical, {"Versand an Empfänger seit 3 Zyklen nicht erfolgreich: ", kSmtpDown, "2 Einträge offen"}},
    {"CriticalCountFromTheSettings",
     [](THealthState& s, TMonitoringThresholds& t) {
         FailDeliveries(s, 3);
         t.FehlzyklenKritisch = 5;
     },
     true, TCheckState::Warning, {"seit 3 Zyklen nicht erfolgreich"}},
    {"FailuresOfAJobSwitchedOffDoNotCount",
     [](THealthState& s, TMonitoringThresholds&) {
         FailDeliveries(s, 4);
         s.Job(THealthJob::Deliveries).Active = false;
     },
     true, TCheckState::Ok, {"0 Einträge offen"}},
    {"PendingRowOlderThanItsLimitWarns",
     [](THealthState& s, TMonitoringThresholds&) {
         s.Job(THealthJob::Journal).Pending = 1;
         s.Job(THealthJob::Journal).OldestPendingSeconds = 16 * 60;
     },
     true, TCheckState::Warning, {"1 Eintrag offen, der älteste seit 16 min"}},
    {"PendingRowWithinItsLimitIsFine",
     [](THealthState& s, TMonitoringThresholds&) {
         s.Job(THealthJob::Journal).Pending = 1;
         s.Job(THealthJob::Journal).OldestPendingSeconds = 14 * 60;
     },
     true, TCheckState::Ok, {"1 Eintrag offen"}},
    {"MailKeptInFehlerWarns", [](THealthState& s, TMonitoringThresholds&) { s.FehlerFiles24h = 1; }, true,
     TCheckState::Warning, {"1 Mail in 24 h in Fehler/ aufbewahrt"}},
    {"FehlerCheckSwitchedOff",
     [](THealthState& s, TMonitoringThresholds& t) {
         s.FehlerFiles24h = 3;
         t.FehlerordnerWarnung = 0;
     },
     true, TCheckState::Ok, {}},
    {"LateCycleWarns",
     [](THealthState& s, TMonitoringThresholds&) {
         s.LastCycleEnd = kNow - 200;
         s.Written = kNow - 200;
     },
     true, TCheckState::Warning, {"letzter Abrufzyklus vor 200 s (Warnung ab 180 s)"}},
    {"StaleFileIsCritical",
     [](THealthState& s, TMonitoringThresholds&) {
         s.LastCycleEnd = kNow - 300;
         s.Written = kNow - 300;
     },
     true, TCheckState::Critical, {"status.json seit 300 s nicht geschrieben (kritisch ab 270 s)"}},
    {"ProcessGoneIsCriticalAndNamedFirst", [](THealthState& s, TMonitoringThresholds&) { FailDeliveries(s, 1); },
     false, TCheckState::Critical, {"Prozess 4711 läuft nicht mehr", "Versand an Empfänger seit 1 Zyklus"}},
    {"StoppedServiceIsCritical", [](THealthState& s, TMonitoringThresholds&) { s.State = kStateStopped; }, false,
     TCheckState::Critical, {"Dienst beendet am "}},
    {"FailedStartIsCriticalWithItsReason",
     [](THealthState& s, TMonitoringThresholds&) {
         s.State = kStateStopped;
         s.StartError = "[DiraDB][MySQL] Can't connect to server on '127.0.0.1' (111)";
     },
     false, TCheckState::Critical, {"Start am ", " fehlgeschlagen: [DiraDB][MySQL] Can't connect"}},
    {"RowsNeverCountedAreNotReportedAsNone",
     [](THealthState& s, TMonitoringThresholds&) {
         s.Job(THealthJob::Journal).Pending.reset();
         s.Job(THealthJob::Deliveries).Active = false;
         s.FehlerFiles24h = 1;
     },
     true, TCheckState::Warning, {"1 Mail in 24 h in Fehler/ aufbewahrt"}, "offen"},
    {"UnknownStateIsUnknown", [](THealthState& s, TMonitoringThresholds&) { s.State = "paused"; }, true,
     TCheckState::Unknown, {"unbekannter Zustand \"paused\""}},
};

// One item of the plugin grammar: 'label'=value[UOM];[warn];[crit];[min];[max]
// (the label quoted when it holds blanks), numbers with an optional sign and
// fraction.
bool PerfItemOk(std::string_view item) {
    std::size_t at = 0;
    const auto number = [&](bool required) {
        const std::size_t start = at;
        if (at < item.size() && item[at] == '-') ++at;
        const std::size_t digits = at;
        while (at < item.size() && std::isdigit(static_cast<unsigned char>(item[at]))) ++at;
        if (at == digits) {
            at = start;
            return !required;
        }
        if (at < item.size() && item[at] == '.') {
            ++at;
            const std::size_t fraction = at;
            while (at < item.size() && std::isdigit(static_cast<unsigned char>(item[at]))) ++at;
            if (at == fraction) return false;
        }
        return true;
    };
    if (!item.empty() && item[0] == '\'') {
        at = item.find('\'', 1);
        if (at == std::string_view::npos || at == 1) return false;
        ++at;
    } else {
        while (at < item.size() && item[at] != '=' && item[at] != ' ' && item[at] != '\'') ++at;
        if (at == 0) return false;
    }
    if (at >= item.size() || item[at++] != '=') return false;
    if (!number(true)) return false;
    for (const std::string_view uom : {"s", "ms", "us", "%", "B", "KB", "MB", "TB", "c"}) {
        if (item.substr(at, uom.size()) == uom && (at + uom.size() == item.size() || item[at + uom.size()] == ';')) {
            at += uom.size();
            break;
        }
    }
    for (int field = 0; field < 4 && at < item.size(); ++field) {
        if (item[at++] != ';' || !number(false)) return false;
    }
    return at == item.size();
}

TEST(PerfGrammar, TheCheckerItselfTellsGoodFromBad) {
    for (const char* good : {"a=1", "cycle_age=42s;180;270;0", "'a b'=1.5%;;;0;100", "x=-3;;", "x=0c"}) {
        EXPECT_TRUE(PerfItemOk(good)) << good;
    }
    for (const char* bad : {"=1", "a=", "a=s", "a=1;x", "a=1;;;;;", "'a=1", "a b=1", "a=1.;2", "a=1h"}) {
        EXPECT_FALSE(PerfItemOk(bad)) << bad;
    }
}

class Judgement : public ::testing::TestWithParam<TJudgementCase> {};

TEST_P(Judgement, StateAndReason) {
    const TJudgementCase& c = GetParam();
    THealthState state = Healthy();
    TMonitoringThresholds thresholds;
    c.change(state, thresholds);
    const TCheckResult r = EvaluateHealth(state, thresholds, kNow, [&](std::int64_t pid) {
        EXPECT_EQ(pid, kPid);
        return c.alive;
    });
    EXPECT_EQ(r.State, c.expected) << r.Reason;
    std::size_t from = 0;
    for (const std::string& part : c.reason) {
        const std::size_t at = r.Reason.find(part, from);
        ASSERT_NE(at, std::string::npos) << "\"" << part << "\" missing (or out of order) in: " << r.Reason;
        from = at + part.size();
    }
    if (c.absent != nullptr) {
        EXPECT_EQ(r.Reason.find(c.absent), std::string::npos) << r.Reason;
    }
}

// label=value[UOM];[warn];[crit];[min];[max], labels quoted when they hold blanks.
TEST_P(Judgement, PerformanceDataFollowTheGrammar) {
    const TJudgementCase& c = GetParam();
    THealthState state = Healthy();
    TMonitoringThresholds thresholds;
    c.change(state, thresholds);
    const TCheckResult r = EvaluateHealth(state, thresholds, kNow, [&](std::int64_t) { return c.alive; });
    std::istringstream items(r.PerfData);
    std::vector<std::string> labels;
    for (std::string one; items >> one;) {
        EXPECT_TRUE(PerfItemOk(one)) << one;
        labels.push_back(one.substr(0, one.find('=')));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"cycle_age", "pending", "oldest_pending", "failed_cycles", "kept_24h"}));
    EXPECT_EQ(CheckLine(r).find('|'), CheckLine(r).rfind('|')) << "one separator only: " << CheckLine(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, Judgement, ::testing::ValuesIn(kJudgements),
                         [](const ::testing::TestParamInfo<TJudgementCase>& info) { return info.param.name; });

// The thresholds stand in the data as ranges: alert above the value.
TEST(JudgementPerfData, ThresholdsAndFigures) {
    THealthState state = Healthy();
    FailDeliveries(state, 2);
    state.FehlerFiles24h = 1;
    const TCheckResult r = EvaluateHealth(state, TMonitoringThresholds{}, kNow, [](std::int64_t) { return true; });
    EXPECT_EQ(r.PerfData,
              "cycle_age=30s;180;270;0 pending=2;;;0 oldest_pending=240s;900;;0 failed_cycles=2;0;2;0 "
              "kept_24h=1;0;;0");
}

TEST(CheckLine, ConventionsOfTheOutput) {
    struct TLineCase {
        TCheckState state;
        int exit;
        const char* word;
    };
    for (const TLineCase c : {TLineCase{TCheckState::Ok, 0, "OK"}, TLineCase{TCheckState::Warning, 1, "WARNING"},
                              TLineCase{TCheckState::Critical, 2, "CRITICAL"},
                              TLineCase{TCheckState::Unknown, 3, "UNKNOWN"}}) {
        EXPECT_EQ(CheckExitStatus(c.state), c.exit);
        EXPECT_EQ(CheckLine({c.state, "Grund", "a=1"}), std::string("DIRAVID ") + c.word + " - Grund | a=1");
    }
    // A server's text in the reason must not start the performance data or a second line.
    EXPECT_EQ(CheckLine({TCheckState::Warning, "550 a|b\r\nc # 111\r\nabgelehnt", ""}),
              "DIRAVID WARNING - 550 a/b c # 111 abgelehnt");
}

}  // namespace
}  // namespace kdv
