#pragma once
// What the service host drives: start, one poll cycle, stop, and the timer
// that says when the next cycle is due. The host is the only caller, so the
// three never run at the same time.
#include <string>

#include "service/poll_timer.h"

namespace kdv {

class IServiceModule {
public:
    virtual ~IServiceModule() = default;
    virtual void ServiceStart(bool& Started) = 0;
    virtual void ServiceStop(bool& Stopped) = 0;
    virtual void mailtimerTimer() = 0;
    virtual TPollTimer& PollTimer() = 0;
    // One short line about the cycle that has just ended, for the service
    // manager's status display; empty when there is nothing to say.
    virtual std::string CycleSummary() { return {}; }
};

}  // namespace kdv
