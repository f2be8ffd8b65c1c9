#pragma once
// The service manager's notification channel: readiness, a one-line status,
// the start of a stop and the watchdog's sign of life. On Linux this is
// systemd's notify protocol (a datagram to $NOTIFY_SOCKET); a process that
// no such manager started (no NOTIFY_SOCKET) sends nothing. Only the Linux
// service host uses it: the Windows service manager hears the states through
// the service host's own calls.
#include <chrono>
#include <string>

namespace kdv {

// Sends `state`, one or more "KEY=VALUE" lines ("READY=1", "STATUS=…").
// Returns true when it was handed to the manager; false when none listens
// or the send failed (the service runs on either way).
bool NotifyServiceManager(const std::string& state);

// The watchdog time-out the manager keeps for this process ($WATCHDOG_USEC,
// when $WATCHDOG_PID is absent or names this process); zero when it keeps
// none. "WATCHDOG=1" must arrive well within it.
std::chrono::microseconds ServiceWatchdogTimeout();

}  // namespace kdv
