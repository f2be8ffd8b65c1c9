#include "platform/service_notify.h"

namespace kdv {

// The Windows service manager hears the states through the service host
// (service_host_windows.cpp); it has no notify socket and no watchdog.
bool NotifyServiceManager(const std::string&) { return false; }

std::chrono::microseconds ServiceWatchdogTimeout() { return std::chrono::microseconds{0}; }

}  // namespace kdv
