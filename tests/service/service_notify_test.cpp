// The service's reports to systemd: the watchdog fed from the service's own
// progress, and the notify protocol as the real program speaks it to a
// datagram socket standing in for systemd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_host.h"
#include "platform/termination_signal.h"
#include "service/watchdog_feed.h"
#include "support/db_test_server.h"
#include "support/run_program.h"
#include "support/service_home.h"
#include "support/temp_dir.h"

namespace kdv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TCountingStatus final : public IServiceStatus {
public:
    explicit TCountingStatus(std::chrono::milliseconds interval) : interval_(interval) {}
    void Running() override {}
    void Stopping() override {}
    void Alive() override { alive.push_back(Clock::now()); }
    std::chrono::milliseconds AliveInterval() const override { return interval_; }
    std::vector<Clock::time_point> alive;

private:
    std::chrono::milliseconds interval_;
};

// Never asked to stop unless `stop_at` has passed; notes every wait.
class TStopAt final : public ITerminationSignal {
public:
    std::optional<Clock::time_point> stop_at;
    std::vector<std::chrono::milliseconds> waits;
    bool Wait(std::chrono::milliseconds timeout) override {
        waits.push_back(timeout);
        if (stop_at && Clock::now() >= *stop_at) return true;
        auto until = Clock::now() + timeout;
        if (stop_at) until = std::min(until, *stop_at);
        std::this_thread::sleep_until(until);
        return stop_at && Clock::now() >= *stop_at;
    }
};

TEST(WatchdogFeed, AnIdleWaitPingsEveryInterval) {
    TStopAt inner;
    TCountingStatus status(50ms);
    TWatchdogFeed fed(inner, status);
    EXPECT_FALSE(fed.Wait(300ms));
    // One at the start and one per 50 ms slice after it.
    EXPECT_GE(status.alive.size(), 6u);
    EXPECT_LE(status.alive.size(), 8u);
    for (std::size_t i = 1; i < status.alive.size(); ++i) EXPECT_LE(status.alive[i] - status.alive[i - 1], 80ms);
    for (const auto w : inner.waits) EXPECT_LE(w, 50ms);
}

// The service's idle waits are cut short by its cycles: a wait that
// begins shortly before a ping is due must not run a whole interval on.
TEST(WatchdogFeed, WaitsThatFollowOneAnotherKeepTheInterval) {
    TStopAt inner;
    TCountingStatus status(100ms);
    TWatchdogFeed fed(inner, status);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(fed.Wait(90ms));
    ASSERT_GE(status.alive.size(), 5u);
    for (std::size_t i = 1; i < status.alive.size(); ++i) EXPECT_LE(status.alive[i] - status.alive[i - 1], 130ms);
}

TEST(WatchdogFeed, QuestionsInQuickSuccessionPingOncePerInterval) {
    TStopAt inner;
    TCountingStatus status(1000ms);
    TWatchdogFeed fed(inner, status);
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(fed.StopRequested());
    EXPECT_EQ(status.alive.size(), 1u);
}

TEST(WatchdogFeed, ATerminationRequestEndsTheWaitAtOnce) {
    TStopAt inner;
    inner.stop_at = Clock::now() + 120ms;
    TCountingStatus status(50ms);
    TWatchdogFeed fed(inner, status);
    const auto start = Clock::now();
    EXPECT_TRUE(fed.Wait(10s));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(fed.StopRequested());
}

TEST(WatchdogFeed, WithoutAWatchdogTheWaitIsTheInnerOne) {
    TStopAt inner;
    TCountingStatus status(0ms);
    TWatchdogFeed fed(inner, status);
    EXPECT_FALSE(fed.Wait(30ms));
    EXPECT_TRUE(status.alive.empty());
    EXPECT_EQ(inner.waits, std::vector<std::chrono::milliseconds>{30ms});
}

// systemd's side: a datagram socket at a path or in the abstract namespace.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& address) : address_(address) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::string name = address;
        if (!name.empty() && name[0] == '@') name[0] = '\0';
        std::memcpy(sa.sun_path, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0;
        const timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TNotifySocket() {
        ::close(fd_);
        if (!address_.empty() && address_[0] != '@') ::unlink(address_.c_str());
    }
    bool Bound() const { return bound_; }
    // The next datagram, or nothing within 100 ms.
    std::optional<std::string> Receive() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

struct TMessage {
    Clock::time_point at;
    std::string text;
};

struct TNotifyCase {
    const char* name;
    bool announced;     // NOTIFY_SOCKET names the socket
    bool abstract;      // "@…" instead of a path
};

class NotifyProtocol : public ::testing::TestWithParam<TNotifyCase> {
protected:
    void SetUp() override {
        KDV_REQUIRE_DB_SERVER();
        db.emplace("Notify", testing::TFixtureOptions{false, true, (home / "Anlagen").string()});
    }
    testing::TServiceHome home;
    testing::TTempDir sockets{"notify"};
    std::optional<testing::TTestDatabase> db;
};

// The service runs for 2.5 s with a 600 ms watchdog (pings due every 300 ms)
// and cycles a little shorter than that apart, so each idle wait begins
// shortly before a ping is due; then it gets SIGTERM.
TEST_P(NotifyProtocol, ReportsStartCyclesWatchdogAndStop) {
    const TNotifyCase& c = GetParam();
    home.WriteIni(&*db, "[Test]\nIntervallMs=280\n");
    const std::string address =
        c.abstract ? "@diravid-notify-" + std::to_string(::getpid()) : (sockets / "notify").string();
    TNotifySocket systemd(address);
    ASSERT_TRUE(systemd.Bound()) << address;

    auto program = testing::StartProgram(DIRAVID_BINARY, {"--home", home.Path().string()},
                                         {{"NOTIFY_SOCKET", c.announced ? address : ""},
                                          {"WATCHDOG_USEC", "600000"},
                                          {"WATCHDOG_PID", ""}});
    std::vector<TMessage> messages;
    const auto end = Clock::now() + 2500ms;
    while (Clock::now() < end) {
        if (auto m = systemd.Receive()) messages.push_back({Clock::now(), *m});
    }
    program->Signal(SIGTERM);
    const auto result = program->Finish();
    while (auto m = systemd.Receive()) messages.push_back({Clock::now(), *m});
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;

    if (!c.announced) {
        EXPECT_TRUE(messages.empty()) << messages.front().text;
        return;
    }
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front().text, "READY=1");
    EXPECT_EQ(messages.back().text, "STOPPING=1");
    std::vector<Clock::time_point> pings;
    for (const auto& m : messages) {
        if (m.text == "WATCHDOG=1") pings.push_back(m.at);
        if (m.text.rfind("STATUS=", 0) == 0) {
            // "STATUS=Abrufzyklus DD.MM.YY HH:MM:SS: … alles erfolgreich"
            EXPECT_EQ(m.text.rfind("STATUS=Abrufzyklus ", 0), 0u) << m.text;
            EXPECT_TRUE(m.text.ends_with("alles erfolgreich")) << m.text;
        }
    }
    EXPECT_GE(std::count_if(messages.begin(), messages.end(),
                            [](const TMessage& m) { return m.text.rfind("STATUS=", 0) == 0; }),
              3);
    ASSERT_GE(pings.size(), 5u);
    // Pings every 300 ms, across idle waits and cycles alike; a sanitized
    // build gets slack, but never the whole 600 ms.
    for (std::size_t i = 1; i < pings.size(); ++i) EXPECT_LT(pings[i] - pings[i - 1], 500ms) << "ping " << i;
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotifyProtocol,
                         ::testing::Values(TNotifyCase{"PathSocket", true, false},
                                           TNotifyCase{"AbstractSocket", true, true},
                                           TNotifyCase{"NoNotifySocket", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kdv
