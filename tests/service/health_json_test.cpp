// status.json as the service writes it and --status reads it back.
#include "service/health_json.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace kdv {
namespace {

TEST(HealthJson, EveryFieldComesBack) {
    THealthState s;
    s.Version = "1.0.6";
    s.Pid = 321;
    s.State = kStateStopped;
    s.StartTime = 1'700'000'000;
    s.StartError = "Datenbank nicht erreichbar";
    s.Written = 1'700'000'500;
    s.CycleIntervalSeconds = 90;
    s.LastCycleStart = 1'700'000'400;
    s.LastCycleEnd = 1'700'000'410;
    TJobHealth& j = s.Job(THealthJob::Deliveries);
    j.Active = true;
    j.LastSuccess = 1'700'000'100;
    j.FailedCycles = 3;
    j.FailingSince = 1'700'000'200;
    j.LastError = "Authentifizierung am Mailserver fehlgeschlagen: \"ü\"\n";
    j.Alerted = true;
    j.Pending = 4;
    j.OldestPendingSeconds = 600;
    s.Job(THealthJob::Imap).Active = true;
    s.MailsLastCycle = {1, 2, 3, 4};
    s.Mails24h = {10, 20, 30, 40};
    s.FehlerFiles24h = 5;

    std::string error;
    const auto back = HealthFromJson(HealthToJson(s), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, s);
}

// Monitoring reads the file too: the keys it may rely on.
TEST(HealthJson, KeysForOtherReaders) {
    THealthState s;
    s.Job(THealthJob::Pop3).Active = true;
    const std::string text = HealthToJson(s);
    for (const char* key : {"\"version\"", "\"pid\"", "\"start_time\"", "\"last_cycle_start\"", "\"last_cycle_end\"",
                            "\"journal\"", "\"deliveries\"", "\"pop3\"", "\"imap\"", "\"last_success\"",
                            "\"failed_cycles\"", "\"last_error\"", "\"pending\"", "\"oldest_pending_seconds\"",
                            "\"mails_last_cycle\"", "\"mails_24h\"", "\"turned_away\"", "\"fehler_files_24h\"",
                            "\"Abruf des POP3-Postfachs\""}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
    }
}

// A server's reply may carry bytes that are no UTF-8; the file must still be written.
TEST(HealthJson, InvalidUtf8InAnErrorIsReplacedNotThrown) {
    THealthState s;
    s.Job(THealthJob::Pop3).LastError = "-ERR \xff\xfe kaputt";
    std::string text;
    ASSERT_NO_THROW(text = HealthToJson(s));
    std::string error;
    const auto back = HealthFromJson(text, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Job(THealthJob::Pop3).LastError.find("-ERR "), 0u);
}

struct TBadFileCase {
    const char* name;
    const char* text;
    const char* error;
};

class BadStatusFile : public ::testing::TestWithParam<TBadFileCase> {};

TEST_P(BadStatusFile, IsRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(HealthFromJson(GetParam().text, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStatusFile,
    ::testing::Values(
        TBadFileCase{"Empty", "", "status.json ist kein gültiges JSON"},
        TBadFileCase{"CutOff", "{\"version\": \"1.0.6\", \"pid\": 3", "status.json ist kein gültiges JSON"},
        TBadFileCase{"NoObject", "[1,2]", "status.json ist kein gültiges JSON"},
        TBadFileCase{"NoPid", R"({"version":"1","state":"running","start_time":1,"cycle_interval_seconds":90})",
                     "status.json ist unvollständig"},
        TBadFileCase{"PidAsText",
                     R"({"version":"1","pid":"7","state":"running","start_time":1,"cycle_interval_seconds":90})",
                     "status.json ist unvollständig"},
        TBadFileCase{"ZeroInterval",
                     R"({"version":"1","pid":7,"state":"running","start_time":1,"cycle_interval_seconds":0})",
                     "status.json ist unvollständig"}),
    [](const ::testing::TestParamInfo<TBadFileCase>& info) { return info.param.name; });

// Wrong types inside a job are read as absent, never thrown.
TEST(HealthJson, WrongTypesInAJobAreIgnored) {
    std::string error;
    const auto s = HealthFromJson(
        R"({"version":"1","pid":7,"state":"running","start_time":1,"cycle_interval_seconds":90,
            "jobs":{"pop3":{"active":"yes","failed_cycles":"3","last_error":5,"pending":null}}})",
        error);
    ASSERT_TRUE(s) << error;
    EXPECT_FALSE(s->Job(THealthJob::Pop3).Active);
    EXPECT_EQ(s->Job(THealthJob::Pop3).FailedCycles, 0);
    EXPECT_EQ(s->Job(THealthJob::Pop3).LastError, "");
    EXPECT_FALSE(s->Job(THealthJob::Pop3).Pending);
}

}  // namespace
}  // namespace kdv
