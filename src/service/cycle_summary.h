#pragma once
// One short line on how the last cycle went, for a service manager's status
// display.
#include <string>

#include "service/health_state.h"

namespace kdv {

// "Abrufzyklus 12.12.26 12:31:08: 2 Mails abgelegt, 1 abgewiesen, 0 in
// Fehler/, 0 im Postfach; 3 Einträge offen; <job> seit 2 Zyklen nicht
// erfolgreich" (mail figures only when a mailbox job ran, the failing jobs
// only when there are; "alles erfolgreich" otherwise). Before the first
// cycle: "gestartet, erster Abrufzyklus folgt".
std::string CycleSummary(const THealthState& state);

}  // namespace kdv
