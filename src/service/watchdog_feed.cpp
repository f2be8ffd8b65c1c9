#include "service/watchdog_feed.h"

#include <algorithm>

namespace kdv {

TWatchdogFeed::TWatchdogFeed(ITerminationSignal& inner, IServiceStatus& status)
    : inner_(inner), status_(status), interval_(status.AliveInterval()) {}

void TWatchdogFeed::AliveWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    if (last_alive_ && now - *last_alive_ < interval_) return;
    status_.Alive();
    last_alive_ = now;
}

bool TWatchdogFeed::Wait(std::chrono::milliseconds timeout) {
    if (interval_.count() <= 0) return inner_.Wait(timeout);
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        AliveWhenDue();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (inner_.Wait(std::clamp(left, std::chrono::milliseconds{0}, interval_))) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

}  // namespace kdv
