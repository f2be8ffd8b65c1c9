#include "platform/service_notify.h"

// libsystemd is the reference implementation of the documented protocol
// (the socket's abstract-namespace form, credentials, the watchdog's pid
// check), so the service speaks it exactly as systemd expects it.
#include <systemd/sd-daemon.h>

#include <cstdint>

namespace kdv {

bool NotifyServiceManager(const std::string& state) {
    // 0: the variables stay, so every later notification finds the socket.
    return ::sd_notify(0, state.c_str()) > 0;
}

std::chrono::microseconds ServiceWatchdogTimeout() {
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds{0};
    return std::chrono::microseconds{static_cast<std::int64_t>(usec)};
}

}  // namespace kdv
