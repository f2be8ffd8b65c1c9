#include "platform/service_host.h"

#include "platform/service_notify.h"

#include <algorithm>

namespace kdv {
namespace {

// systemd's notify protocol. Without a notify socket every send is a no-op
// and no watchdog is kept, so the lifecycle runs as it would unwatched.
class TSystemdServiceStatus final : public IServiceStatus {
public:
    TSystemdServiceStatus() : alive_interval_(AliveIntervalFor(ServiceWatchdogTimeout())) {}

    void Running() override { NotifyServiceManager("READY=1"); }
    void Stopping() override { NotifyServiceManager("STOPPING=1"); }
    void CycleEnded(const std::string& summary) override { NotifyServiceManager("STATUS=" + OneLine(summary)); }
    void Alive() override {
        if (alive_interval_.count() > 0) NotifyServiceManager("WATCHDOG=1");
    }
    std::chrono::milliseconds AliveInterval() const override { return alive_interval_; }

private:
    // Half the time-out, as systemd advises: a ping delayed by one slow step
    // still arrives in time. Never rounded down to "no watchdog".
    static std::chrono::milliseconds AliveIntervalFor(std::chrono::microseconds timeout) {
        if (timeout.count() <= 0) return std::chrono::milliseconds{0};
        return std::max(std::chrono::milliseconds{1}, std::chrono::duration_cast<std::chrono::milliseconds>(timeout / 2));
    }

    // A line break would start another assignment in the datagram: a
    // summary could otherwise say READY=1 or WATCHDOG=1 on its own.
    static std::string OneLine(std::string text) {
        for (char& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        return text;
    }

    std::chrono::milliseconds alive_interval_;
};

}  // namespace

TServiceHostOutcome RunServiceHost(const std::string&, const std::function<int(IServiceStatus&)>& lifecycle) {
    TSystemdServiceStatus status;
    TServiceHostOutcome outcome;
    outcome.ExitStatus = lifecycle(status);
    return outcome;
}

}  // namespace kdv
