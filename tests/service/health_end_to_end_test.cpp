// Health as monitoring sees it: the built program runs as a service against
// a real MariaDB and the mail sandbox's Postfix, with the test-only short
// cycle, while `diravid --status` is asked what it makes of status.json.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/path_text.h"
#include "platform/text_file_io.h"
#include "service/health_json.h"
#include "service/status_file.h"
#include "support/db_test_server.h"
#include "support/free_port.h"
#include "support/mail_sandbox.h"
#include "support/run_program.h"
#include "support/service_home.h"
#include "support/test_files.h"

namespace kdv {
namespace {

namespace fs = std::filesystem;

#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

class HealthEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "diravid.exe started by hand is no service on Windows; its tests use the service manager";
#endif
        KDV_REQUIRE_DB_SERVER();
        KDV_REQUIRE_MAIL_SANDBOX();
    }

    void TearDown() override {
        if (service_) service_->Signal(SIGKILL);
    }

    // The database (on `server`, default the shared one) with an incident,
    // the mailboxes, and the settings.
    void Build(const testing::TDbServerInfo* server = nullptr) {
        Db.emplace("Health" + testing::CurrentTestName(), testing::TFixtureOptions{}, server);
        Db->Sql("INSERT INTO LF_LAGEN (ID, `NAME`, AKTIV, DAUERLAGE) VALUES (5, 'Deichbruch Nord', 1, 0);");
        const testing::TMailSandboxInfo& mail = *testing::SharedMailSandbox();
        Service.emplace(mail, "svc");
        Person.emplace(mail, "person");
        WriteIni(mail.Get("DIRAVID_SMTP_PORT"));
    }

    // A cycle a second; the cycle-age limits are wide, so a slow (sanitizer)
    // cycle never reads as a late one and each test sees only its own fault.
    void WriteIni(const std::string& smtp_port,
                  const std::string& limits = "ZyklenWarnung=60\nZyklenKritisch=120\n") {
        const testing::TMailSandboxInfo& mail = *testing::SharedMailSandbox();
        const std::string extra = "[SMTP]\nHost=" + mail.Host() + "\nPort=" + smtp_port + "\nUsername=" +
                                  Service->Name() + "\nPasswort=" + Service->Password() + "\nMailAdresse=" +
                                  Service->Address() + "\n[StartTLS]\nAktiv=1\n[Mail]\nNeuNachricht=1\nAn=" +
                                  Person->Address() +
                                  "\n[Verbindung]\nZeitlimit=10\n[Test]\nIntervallMs=1000\n"
                                  "[Ueberwachung]\n" + limits;
        // Replaced whole: the running service reads keys at any moment.
        testing::TServiceHome scratch;
        scratch.WriteIni(&*Db, extra);
        ASSERT_FALSE(ReplaceWholeFile(Home / "diravid.ini", testing::ReadFile(scratch / "diravid.ini")));
    }

    void Journal(const std::string& betreff) {
        Db->Sql("INSERT INTO LF_NACHRICHTEN (NUMMER, LAGE, ADD_USER, BETREFF, INHALT, VON, AN, ART) VALUES "
                "(1, 5, 'Leitstelle', '" + betreff + "', 'Text', 'Leitstelle', 'Einsatzleitung', 'Funk');");
    }

    void Start() {
        service_ = testing::StartProgram(DIRAVID_BINARY, {"--home", Home.Path().string()});
    }

    // Ends the service as systemd does and waits for it.
    void Stop() {
        service_->Signal(SIGTERM);
        const auto r = service_->Finish();
        service_.reset();
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    }

    std::optional<THealthState> State() const {
        std::string bytes;
        std::string error;
        if (ReadWholeFile(Home / kStatusFileName, kMaxStatusFileBytes, bytes)) return std::nullopt;
        return HealthFromJson(bytes, error);
    }

    // Waits (up to a minute) for a status.json that satisfies `ready`.
    THealthState WaitFor(const std::function<bool(const THealthState&)>& ready, const char* what) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < until) {
            if (const auto state = State(); state && ready(*state)) return *state;
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
        ADD_FAILURE() << "status.json never showed: " << what << LogText();
        return State().value_or(THealthState{});
    }

    testing::TProgramResult Status() const {
        return testing::RunProgram(DIRAVID_BINARY, {"--status", "--home", Home.Path().string()});
    }

    std::string LogText() const {
        std::string text = "\n--- log:\n";
        for (const std::string& line : Home.LogEntries()) text += line + "\n";
        return text;
    }

    testing::TServiceHome Home;
    std::optional<testing::TTestDatabase> Db;
    std::optional<testing::TSandboxMailbox> Service;
    std::optional<testing::TSandboxMailbox> Person;
    std::unique_ptr<testing::TRunningProgram> service_;
};

TEST_F(HealthEndToEnd, HealthyCycleIsOkAndAServiceThatIsGoneIsCritical) {
    Build();
    const auto missing = Status();
    EXPECT_EQ(missing.ExitCode, 3);
    EXPECT_EQ(missing.Stdout.rfind("DIRAVID UNKNOWN - ", 0), 0u) << missing.Stdout;
    const auto no_home = testing::RunProgram(DIRAVID_BINARY, {"--status", "--home", (Home / "fehlt").string()});
    EXPECT_EQ(no_home.ExitCode, 3) << no_home.Stdout << no_home.Stderr;

    Journal("Lagemeldung");
    Start();
    const THealthState s = WaitFor(
        [](const THealthState& s) { return s.Job(THealthJob::Journal).LastSuccess.has_value(); }, "a journal scan");
    EXPECT_EQ(s.Job(THealthJob::Journal).Pending, 0);
    EXPECT_EQ(s.State, kStateRunning);
    EXPECT_EQ(s.Version, "1.0.6");
    EXPECT_EQ(Person->Mails(1).size(), 1u);
    const auto ok = Status();
    EXPECT_EQ(ok.ExitCode, 0) << ok.Stdout;
    EXPECT_EQ(ok.Stdout.rfind("DIRAVID OK - letzter Abrufzyklus vor ", 0), 0u) << ok.Stdout;
    EXPECT_HAS(ok.Stdout, "0 Einträge offen | cycle_age=");
    EXPECT_HAS(ok.Stdout, " pending=0;;;0 oldest_pending=0s;900;;0 failed_cycles=0;0;2;0 kept_24h=0;0;;0\n");

    Stop();
    const auto stopped = Status();
    EXPECT_EQ(stopped.ExitCode, 2) << stopped.Stdout;
    EXPECT_HAS(stopped.Stdout, "DIRAVID CRITICAL - Dienst beendet am ");

    // Killed: the file still says "running", the process is gone.
    Start();
    WaitFor([&](const THealthState& now) { return now.State == kStateRunning && now.Pid == service_->Pid(); },
            "the second start");
    service_->Signal(SIGKILL);
    service_->Finish();
    const int pid = service_->Pid();
    service_.reset();
    const auto gone = Status();
    EXPECT_EQ(gone.ExitCode, 2) << gone.Stdout;
    EXPECT_HAS(gone.Stdout, "DIRAVID CRITICAL - Prozess " + std::to_string(pid) + " läuft nicht mehr");
}

#ifndef _WIN32
// A hung service (stopped, as a process stuck in a system call looks from
// outside) writes no more: its file turns stale while the process is still
// there, and only the file's age can tell.
TEST_F(HealthEndToEnd, HungServiceIsCriticalOnceItsFileIsStale) {
    Build();
    Start();
    WaitFor([](const THealthState& s) { return s.LastCycleEnd.has_value(); }, "a cycle");
    service_->Signal(SIGSTOP);
    // Tight limits, read by --status alone while the service stands still.
    const std::string smtp_port = testing::SharedMailSandbox()->Get("DIRAVID_SMTP_PORT");
    WriteIni(smtp_port, "ZyklenWarnung=1\nZyklenKritisch=2\n");
    testing::TProgramResult hung;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds{250});
        hung = Status();
    } while (hung.ExitCode != 2 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(hung.ExitCode, 2) << hung.Stdout;
    EXPECT_EQ(hung.Stdout.rfind("DIRAVID CRITICAL - status.json seit ", 0), 0u) << hung.Stdout;
    EXPECT_HAS(hung.Stdout, "nicht geschrieben (kritisch ab 2 s)");

    // Going on, it writes again and is well.
    WriteIni(smtp_port);
    const std::int64_t stale = State()->Written;
    service_->Signal(SIGCONT);
    WaitFor([&](const THealthState& s) { return s.Written > stale; }, "a file written after the hang");
    const auto ok = Status();
    EXPECT_EQ(ok.ExitCode, 0) << ok.Stdout;
}
#endif

TEST_F(HealthEndToEnd, MailServerDownWarnsThenIsCriticalAndOkWhenBack) {
    Build();
    WriteIni(std::to_string(testing::FreePort()));
    Journal("Pegelmeldung");
    Start();

    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Journal).FailedCycles >= 1; }, "one failure");
    const auto warning = Status();
    EXPECT_EQ(warning.ExitCode, 1) << warning.Stdout;
    EXPECT_EQ(warning.Stdout.rfind("DIRAVID WARNING - Versand neuer Journaleinträge seit ", 0), 0u) << warning.Stdout;
    EXPECT_HAS(warning.Stdout, "nicht erfolgreich: Authentifizierung am Mailserver fehlgeschlagen: ");
    EXPECT_HAS(warning.Stdout, "; 1 Eintrag offen | ");

    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Journal).FailedCycles >= 3; }, "three failures");
    const auto critical = Status();
    EXPECT_EQ(critical.ExitCode, 2) << critical.Stdout;
    EXPECT_EQ(critical.Stdout.rfind("DIRAVID CRITICAL - Versand neuer Journaleinträge seit ", 0), 0u)
        << critical.Stdout;
    EXPECT_HAS(critical.Stdout, "Authentifizierung am Mailserver fehlgeschlagen: ");
    EXPECT_HAS(critical.Stdout, " pending=1;;;0 ");
    // The level-3 lines repeat every cycle; the level-0 line comes once.
    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Journal).FailedCycles >= 4; }, "a fourth failure");
    EXPECT_EQ(Count(Home.LogEntries(), "EMERGENCY | Versand neuer Journaleinträge seit "), 1u) << LogText();

    WriteIni(testing::SharedMailSandbox()->Get("DIRAVID_SMTP_PORT"));
    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Journal).FailedCycles == 0; }, "the recovery");
    EXPECT_EQ(Person->Mails(1).size(), 1u);
    const auto ok = Status();
    EXPECT_EQ(ok.ExitCode, 0) << ok.Stdout;
    EXPECT_HAS(ok.Stdout, "DIRAVID OK - ");
    Stop();
    EXPECT_EQ(Count(Home.LogEntries(), "EMERGENCY | Versand neuer Journaleinträge wieder erfolgreich."), 1u)
        << LogText();
}

TEST_F(HealthEndToEnd, DatabaseStoppedMakesTheScansFail) {
    std::optional<testing::TPrivateDbServer> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    Build(&server->Info());
    Start();
    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Deliveries).LastSuccess.has_value(); },
            "a scan with the database up");
    server->Stop();
    WaitFor([](const THealthState& s) { return s.Job(THealthJob::Deliveries).FailedCycles >= 1; },
            "a scan without the database");
    const auto down = Status();
    EXPECT_GE(down.ExitCode, 1) << down.Stdout;
    EXPECT_HAS(down.Stdout, "Versand an Empfänger seit ");
    EXPECT_HAS(down.Stdout, "nicht erfolgreich: ");
    Stop();
}

TEST_F(HealthEndToEnd, MailKeptInFehlerWarns) {
    Build();
    fs::create_directories(Home / "Fehler");
    std::ofstream(Home / "Fehler" / "0123abcd.eml") << "Subject: kaputt\r\n\r\nText\r\n";
    Start();
    WaitFor([](const THealthState& s) { return s.LastCycleEnd.has_value(); }, "a cycle");
    const auto kept = Status();
    EXPECT_EQ(kept.ExitCode, 1) << kept.Stdout;
    EXPECT_EQ(kept.Stdout.rfind("DIRAVID WARNING - 1 Mail in 24 h in Fehler/ aufbewahrt", 0), 0u) << kept.Stdout;
    EXPECT_HAS(kept.Stdout, " kept_24h=1;0;;0\n");
    Stop();
}

}  // namespace
}  // namespace kdv
