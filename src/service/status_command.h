#pragma once
// diravid --status: judges status.json of the home folder for monitoring,
// without a database or mail connection, so it may run every minute.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

#include "service/health_state.h"

namespace kdv {

// Prints one line by the monitoring-plugin conventions and returns its exit
// status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN). A home folder or file
// that is missing, unreadable or no status.json of this service is UNKNOWN:
// nothing is known about the service then. The thresholds come from
// [Ueberwachung] of diravid.ini.
int RunStatusCommand(const std::filesystem::path& home, std::ostream& out, TUnixSeconds now,
                     const std::function<bool(std::int64_t pid)>& alive);

// The same at the system's time and with its process table.
int RunStatusCommand(const std::filesystem::path& home, std::ostream& out);

}  // namespace kdv
