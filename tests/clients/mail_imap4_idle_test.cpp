// IDLE against a scripted server: the exact IDLE / DONE dialogue, what the
// untagged responses while idling mean (EXISTS, EXPUNGE, flag changes), the
// renewal deadline on a fake clock, a stop, the ways a server can end or
// break the wait, and servers that flood it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "clients/mail_imap4.h"
#include "support/scripted_mail_client.h"

namespace kdv::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string kLogin = "C1 LOGIN anna \"geheim\"";

// Greeting, login with `capabilities` in its reply, SELECT of INBOX with
// `exists` mails; the IDLE is C3.
std::vector<TPeerStep> Selected(std::vector<TPeerStep> rest, int exists = 1,
                                const std::string& capabilities = "IMAP4rev1 IDLE") {
    std::vector<TPeerStep> steps{Send("* OK [CAPABILITY IMAP4rev1] ready"), Expect(kLogin),
                                 Send("C1 OK [CAPABILITY " + capabilities + "] Logged in"),
                                 Expect("C2 SELECT \"INBOX\""),
                                 SendLines({"* " + std::to_string(exists) + " EXISTS", "* 0 RECENT",
                                            "C2 OK [READ-WRITE] Select completed."})};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

std::vector<std::string> SelectedLines(std::vector<std::string> rest) {
    std::vector<std::string> lines{kLogin, "C2 SELECT \"INBOX\""};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

const char* EndName(TIdleEnd end) {
    switch (end) {
        case TIdleEnd::NewMail: return "NewMail";
        case TIdleEnd::Renewal: return "Renewal";
        case TIdleEnd::Woken: return "Woken";
        case TIdleEnd::Stopped: return "Stopped";
    }
    return "?";
}

std::string Describe(const TIdleResult& r, const TMailIMAP4& c) {
    return std::string(EndName(r.End)) + " total=" + std::to_string(c.MailBox.TotalMsgs) +
           " expunged=" + std::to_string(r.Expunged) + " flags=" + std::to_string(r.FlagChanges);
}

// A steady clock the test sets by hand, read from the idling thread.
class TFakeSteadyClock : public ISteadyClock {
public:
    SteadyTime Now() const override { return SteadyTime(SteadyTime::duration(ticks_.load())); }
    void Set(SteadyTime::duration since_start) { ticks_ = since_start.count(); }

private:
    std::atomic<SteadyTime::duration::rep> ticks_{0};
};

// The real clock, noting when it was last asked: the idle wait asks it once
// a turn, so the last question tells when the wait ended.
class TWatchedClock : public ISteadyClock {
public:
    SteadyTime Now() const override {
        const SteadyTime now = std::chrono::steady_clock::now();
        last_ = now;
        return now;
    }
    SteadyTime LastAsked() const { return last_; }

private:
    mutable std::atomic<SteadyTime> last_{};
};

struct TIdleCase {
    const char* name;
    std::vector<TPeerStep> script;
    std::vector<std::string> transcript;
    std::string result;
    // The renewal deadline on the real clock; cases that end otherwise give
    // it time enough to show that it was not the deadline.
    milliseconds renew_after = 10s;
    bool wake = false;
};

void PrintTo(const TIdleCase& c, std::ostream* os) { *os << c.name; }

class ImapIdle : public ::testing::TestWithParam<TIdleCase> {};

TEST_P(ImapIdle, Dialogue) {
    const TIdleCase& c = GetParam();
    TScriptedMailClient<TMailIMAP4> dialogue(c.script, "anna", "geheim");
    const auto started = std::chrono::steady_clock::now();
    std::string result = dialogue.Outcome([&](TMailIMAP4& client) {
        client.Connect();
        if (!client.SelectMailBox("INBOX")) return std::string("not selected");
        const std::function<bool()> wake = [] { return true; };
        return Describe(client.Idle(c.renew_after, SystemSteadyClock(), c.wake ? wake : nullptr), client);
    });
    result += std::string(" | ") + ConnectionStateName(dialogue.Client.ConnectionState);
    EXPECT_EQ(result, c.result);
    // Whatever ended the wait, it was not a time limit of the client.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(dialogue.Transcript(), c.transcript);
    EXPECT_EQ(dialogue.Failures(), "");
}

const std::string kLostState = " | Verbindung unerwartet getrennt";

INSTANTIATE_TEST_SUITE_P(
    Table, ImapIdle,
    ::testing::Values(
        TIdleCase{"NewMailEndsTheIdleWithDone",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Send("* 2 EXISTS"), Expect("DONE"),
                            Send("C3 OK Idle completed.")}),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "NewMail total=2 expunged=0 flags=0 | Ausgewählt"},
        TIdleCase{"ExistsBeforeTheContinuationCounts",
                  Selected({Expect("C3 IDLE"), SendLines({"* 2 EXISTS", "+ idling"}), Expect("DONE"),
                            Send("C3 OK Idle completed.")}),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "NewMail total=2 expunged=0 flags=0 | Ausgewählt"},
        TIdleCase{"ExistsWithTheCompletionCounts",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Expect("DONE"),
                            SendLines({"* 2 EXISTS", "C3 OK Idle completed."})}),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "NewMail total=2 expunged=0 flags=0 | Ausgewählt",
                  300ms},
        // The count the EXISTS is measured against is the one EXPUNGE lowered.
        TIdleCase{"ExistsAfterAnExpungeIsNewMail",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), SendLines({"* 1 EXPUNGE", "* 3 EXISTS"}),
                            Expect("DONE"), Send("C3 OK Idle completed.")},
                           3),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "NewMail total=3 expunged=1 flags=0 | Ausgewählt"},
        TIdleCase{"ExpungeAndFlagChangesAreNoNewMail",
                  Selected({Expect("C3 IDLE"), Send("+ idling"),
                            SendLines({"* 1 EXPUNGE", "* 1 FETCH (FLAGS (\\Seen))", "* 2 EXISTS"}),
                            Expect("DONE"), Send("C3 OK Idle completed.")},
                           3),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "Renewal total=2 expunged=1 flags=1 | Ausgewählt",
                  500ms},
        // The literal's content looks like an EXISTS; it is passed over.
        TIdleCase{"KeepAlivesAndLiteralsArePassedOver",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Send("* OK Still here"),
                            SendRaw("* 1 FETCH (FLAGS (\\Seen) X-NOTE {12}\r\n* 9 EXISTS\r\n)\r\n"), Send(""),
                            Expect("DONE"), Send("C3 OK Idle completed.")}),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "Renewal total=1 expunged=0 flags=1 | Ausgewählt",
                  500ms},
        TIdleCase{"ServerEndsTheIdleItself",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Send("C3 OK Idle timed out")}),
                  SelectedLines({"C3 IDLE"}),
                  "Renewal total=1 expunged=0 flags=0 | Ausgewählt"},
        TIdleCase{"WakeUpEndsTheIdleWithDone",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Expect("DONE"), Send("C3 OK Idle completed.")}),
                  SelectedLines({"C3 IDLE", "DONE"}),
                  "Woken total=1 expunged=0 flags=0 | Ausgewählt",
                  10s,
                  true},
        TIdleCase{"ByeWhileIdling",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Send("* BYE Server shutting down")}),
                  SelectedLines({"C3 IDLE"}),
                  std::string("error closed ") + kImapByeText + kLostState},
        TIdleCase{"ConnectionDropped",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), CloseNow()}),
                  SelectedLines({"C3 IDLE"}),
                  "error closed Die Verbindung wurde erfolgreich geschlossen." + kLostState},
        TIdleCase{"ConnectionDroppedInTheMiddleOfALine",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), CloseMidLine("* 2 EXI")}),
                  SelectedLines({"C3 IDLE"}),
                  "error closed Die Verbindung wurde erfolgreich geschlossen." + kLostState},
        TIdleCase{"OverlongUntaggedLine",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), SendLineOfLength(16385)}),
                  SelectedLines({"C3 IDLE"}),
                  "error toolong Max. Zeilenlänge überschritten." + kLostState},
        TIdleCase{"GarbageWhileIdling",
                  Selected({Expect("C3 IDLE"), Send("+ idling"), Send("garbage here")}),
                  SelectedLines({"C3 IDLE"}),
                  "error reply Unexpected: Non-last response line (i.e. a data line) did not start with a *, "
                  "offending line: garbage here" +
                      kLostState},
        TIdleCase{"IdleRefusedKeepsTheConnection",
                  Selected({Expect("C3 IDLE"), Send("C3 BAD Unknown command")}),
                  SelectedLines({"C3 IDLE"}),
                  std::string("error reply ") + kImapIdleRefusedText + "Unknown command | Ausgewählt"},
        TIdleCase{"ServerWithoutIdleIsNotAsked",
                  Selected({}, 1, "IMAP4rev1 UIDPLUS"),
                  SelectedLines({}),
                  std::string("error usage ") + kImapNoIdleText + " | Ausgewählt"}),
    [](const ::testing::TestParamInfo<TIdleCase>& info) { return std::string(info.param.name); });

TEST(ImapIdleCapability, OfferedInAnyCaseAndFromEveryPlaceTheServerNamesIt) {
    TMailIMAP4 client;
    EXPECT_FALSE(client.CanIdle());
    client.Capabilities = {"IMAP4rev1", "idle"};
    EXPECT_TRUE(client.CanIdle());

    // From the greeting's response code, when the login brings none.
    TScriptedMailClient<TMailIMAP4> dialogue({Send("* PREAUTH [CAPABILITY IMAP4rev1 IDLE] welcome")});
    dialogue.Client.Connect();
    EXPECT_TRUE(dialogue.Client.CanIdle());
    EXPECT_EQ(dialogue.Failures(), "");
}

TEST(ImapIdleCapability, NotSelectedSendsNothing) {
    TScriptedMailClient<TMailIMAP4> dialogue(
        {Send("* OK [CAPABILITY IMAP4rev1] ready"), Expect(kLogin), Send("C1 OK [CAPABILITY IMAP4rev1 IDLE] in")},
        "anna", "geheim");
    EXPECT_EQ(dialogue.Outcome([](TMailIMAP4& c) {
        c.Connect();
        c.Idle(1s);
        return std::string("idled");
    }),
              "error usage Befehl kann nicht ausgeführt werden, falscher Verbindungsstatus; Aktueller "
              "Verbindungsstatus: Authentifiziert.");
    EXPECT_EQ(dialogue.Transcript(), std::vector<std::string>{kLogin});
}

// A silent server is what IDLE is: the wait outlasts the read time-out and
// ends at the renewal deadline of the clock, not a moment before.
TEST(ImapIdleRenewal, ComesAtTheDeadlineOfTheClock) {
    TScriptedMailClient<TMailIMAP4> dialogue(
        Selected({Expect("C3 IDLE"), Send("+ idling"), Expect("DONE"), Send("C3 OK Idle completed.")}), "anna",
        "geheim");
    TMailIMAP4& client = dialogue.Client;
    client.Connect();
    ASSERT_TRUE(client.SelectMailBox("INBOX"));
    client.IOHandler()->ReadTimeout = 500;
    TFakeSteadyClock clock;
    auto idle = std::async(std::launch::async, [&] { return client.Idle(kImapIdleRenewal, clock); });
    std::this_thread::sleep_for(900ms);
    clock.Set(kImapIdleRenewal - 1s);
    ASSERT_EQ(idle.wait_for(600ms), std::future_status::timeout) << "ended before the deadline";
    clock.Set(kImapIdleRenewal);
    ASSERT_EQ(idle.wait_for(1s), std::future_status::ready) << "still idling after the deadline";
    const TIdleResult result = idle.get();
    EXPECT_EQ(Describe(result, client), "Renewal total=1 expunged=0 flags=0");
    EXPECT_EQ(client.ConnectionState, TIMAPConnectionState::csSelected);
    EXPECT_EQ(dialogue.Transcript(), SelectedLines({"C3 IDLE", "DONE"}));
    EXPECT_EQ(dialogue.Failures(), "");
}

struct TStopCase {
    const char* name;
    // What the server does while idling, and what it sends after DONE
    // before its completion.
    std::vector<TPeerStep> while_idling;
    std::string before_completion;
    std::string result;
};

void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.name; }

class ImapIdleStop : public ::testing::TestWithParam<TStopCase> {};

// A stop ends the IDLE with DONE within a second; the caller's LOGOUT
// follows at once.
TEST_P(ImapIdleStop, EndsWithinASecond) {
    const TStopCase& c = GetParam();
    std::vector<TPeerStep> steps{Expect("C3 IDLE"), Send("+ idling")};
    steps.insert(steps.end(), c.while_idling.begin(), c.while_idling.end());
    steps.insert(steps.end(), {Expect("DONE"), SendRaw(c.before_completion + "C3 OK Idle completed.\r\n"),
                               Expect("C4 LOGOUT"), SendLines({"* BYE", "C4 OK"})});
    TScriptedMailClient<TMailIMAP4> dialogue(Selected(steps), "anna", "geheim");
    TMailIMAP4& client = dialogue.Client;
    std::atomic<bool> stop{false};
    client.StopRequested = [&] { return stop.load(); };
    client.Connect();
    ASSERT_TRUE(client.SelectMailBox("INBOX"));
    auto idle = std::async(std::launch::async, [&] { return client.Idle(kImapIdleRenewal); });
    std::this_thread::sleep_for(400ms);
    stop = true;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(idle.wait_for(1s), std::future_status::ready) << "still idling a second after the stop";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(Describe(idle.get(), client), c.result);
    client.Disconnect();
    EXPECT_EQ(dialogue.Transcript(), SelectedLines({"C3 IDLE", "DONE", "C4 LOGOUT"}));
    EXPECT_EQ(dialogue.Failures(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImapIdleStop,
    ::testing::Values(TStopCase{"SilentServer", {}, "", "Stopped total=1 expunged=0 flags=0"},
                      // The stop ends the wait for the rest of the line; the
                      // line, completed after DONE, still counts, the stop wins.
                      TStopCase{"InTheMiddleOfALine", {SendRaw("* 2 EXI")}, "STS\r\n",
                                "Stopped total=2 expunged=0 flags=0"}),
    [](const ::testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.name); });

struct TFloodCase {
    const char* name;
    bool by_stop;  // else by the renewal deadline
};

void PrintTo(const TFloodCase& c, std::ostream* os) { *os << c.name; }

class ImapIdleFlood : public ::testing::TestWithParam<TFloodCase> {};

// A server that sends untagged lines without pause does not keep the wait
// going: it ends at the deadline or the stop while the flood goes on.
TEST_P(ImapIdleFlood, EndsWhileTheFloodGoesOn) {
    const TFloodCase& c = GetParam();
    constexpr milliseconds kTrigger = 300ms;
    constexpr milliseconds kFlood = 2500ms;
    TScriptedMailClient<TMailIMAP4> dialogue(
        Selected({Expect("C3 IDLE"), Send("+ idling"), Flood("* OK Still here\r\n* 1 FETCH (FLAGS ())\r\n", kFlood),
                  Expect("DONE"), Send("C3 OK Idle completed.")}),
        "anna", "geheim");
    TMailIMAP4& client = dialogue.Client;
    client.Connect();
    ASSERT_TRUE(client.SelectMailBox("INBOX"));
    const auto started = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::optional<SteadyTime> stopped_at;
    client.StopRequested = [&] {
        if (!c.by_stop || std::chrono::steady_clock::now() - started < kTrigger) return false;
        std::lock_guard lock(mutex);
        if (!stopped_at) stopped_at = std::chrono::steady_clock::now();
        return true;
    };
    TWatchedClock clock;
    const TIdleResult result = client.Idle(c.by_stop ? 10s : kTrigger, clock);
    EXPECT_EQ(result.End, c.by_stop ? TIdleEnd::Stopped : TIdleEnd::Renewal);
    EXPECT_GT(result.FlagChanges, 0u);
    // The flood has ended by now; the wait ended long before it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kFlood);
    const SteadyTime wait_ended = c.by_stop ? stopped_at.value_or(SteadyTime::max()) : clock.LastAsked();
    EXPECT_LT(wait_ended - started, kTrigger + 700ms);
    EXPECT_EQ(dialogue.Transcript(), SelectedLines({"C3 IDLE", "DONE"}));
    EXPECT_EQ(dialogue.Failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ImapIdleFlood,
                         ::testing::Values(TFloodCase{"RenewalDeadline", false}, TFloodCase{"StopRequest", true}),
                         [](const ::testing::TestParamInfo<TFloodCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kdv::testing
