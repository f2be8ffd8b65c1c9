#pragma once
// Moments of the health state as the log and the monitoring line show them.
#include <string>

#include "service/health_state.h"

namespace kdv {

// "dd.mm.yy hh:mm:ss" in the machine's local time.
std::string LocalTimeText(TUnixSeconds moment);

}  // namespace kdv
