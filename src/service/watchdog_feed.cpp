#include "service/watchdog_feed.h"

#include <algorithm>

namespace kdv {

TWatchdogFeed::TWatchdogFeed(ITerminationSignal& inner, IServiceStatus& status)
    : inner_(inner), status_(status), interval_(status.AliveInterval()) {}

std::chrono::milliseconds TWatchdogFeed::AliveWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    if (last_alive_ && now - *last_alive_ < interval_) {
        return std::chrono::ceil<std::chrono::milliseconds>(*last_alive_ + interval_ - now);
    }
    status_.Alive();
    last_alive_ = now;
    return interval_;
}

bool TWatchdogFeed::Wait(std::chrono::milliseconds timeout) {
    if (interval_.count() <= 0) return inner_.Wait(timeout);
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Up to the next ping, not a whole interval: waits that follow one
        // another would otherwise stretch the gap to almost two.
        const auto next_alive = AliveWhenDue();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (inner_.Wait(std::clamp(left, std::chrono::milliseconds{0}, next_alive))) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

}  // namespace kdv
