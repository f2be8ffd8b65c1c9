#pragma once
// The thresholds of the health judgement, section [Ueberwachung] of
// diravid.ini. Read at every --status and every cycle, so a change counts
// at once.
#include "platform/ini_file.h"

namespace kdv {

struct TMonitoringThresholds {
    // The last cycle ended longer ago than this many cycle intervals.
    int ZyklenWarnung = 2;
    int ZyklenKritisch = 3;
    // A job has failed this many cycles in a row.
    int FehlzyklenWarnung = 1;
    int FehlzyklenKritisch = 3;
    // A pending row has waited longer than this many minutes; 0: no check.
    int OffenWarnungMinuten = 15;
    // At least this many mails were kept in Fehler/ in the last 24 hours; 0: no check.
    int FehlerordnerWarnung = 1;
};

// A missing key, or a value that makes no sense (below 1 for the cycle
// counts, below 0 for the two checks that 0 switches off), gives the
// default. A warning count above the critical one is lowered to it.
TMonitoringThresholds ReadMonitoringThresholds(const TIniFile& ini);

}  // namespace kdv
