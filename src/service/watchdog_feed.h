#pragma once
// Feeds the service manager's watchdog from the service's own progress. Every
// question whether to stop is such a sign: the idle wait between cycles asks
// it, and so do the cycle's jobs after each row and mail and every mail
// connection while it waits for its peer (at least four times a second).
// A cycle that runs long but keeps asking keeps the watchdog fed; a process
// stuck anywhere stops asking, its pings stop, and the manager restarts it.
#include <chrono>
#include <optional>

#include "platform/service_host.h"
#include "platform/termination_signal.h"

namespace kdv {

// The termination signal `inner`, whose every Wait also tells `status` that
// the process is alive, at most once per AliveInterval(). A long Wait is cut
// into slices of that length, so an idle service pings on time as well.
// Without a watchdog (AliveInterval() zero) it is `inner` unchanged.
class TWatchdogFeed final : public ITerminationSignal {
public:
    TWatchdogFeed(ITerminationSignal& inner, IServiceStatus& status);
    bool Wait(std::chrono::milliseconds timeout) override;

private:
    // Pings when an interval has passed since the last ping; returns the
    // time until the next one is due.
    std::chrono::milliseconds AliveWhenDue();

    ITerminationSignal& inner_;
    IServiceStatus& status_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> last_alive_;
};

}  // namespace kdv
