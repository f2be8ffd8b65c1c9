#include "service/monitoring_settings.h"

#include <algorithm>

namespace kdv {
namespace {

constexpr const char* kSection = "Ueberwachung";

int AtLeast(const TIniFile& ini, const char* key, int fallback, int lowest) {
    const int value = ini.ReadInteger(kSection, key, fallback);
    return value < lowest ? fallback : value;
}

}  // namespace

TMonitoringThresholds ReadMonitoringThresholds(const TIniFile& ini) {
    const TMonitoringThresholds d;
    TMonitoringThresholds t;
    t.ZyklenKritisch = AtLeast(ini, "ZyklenKritisch", d.ZyklenKritisch, 1);
    t.ZyklenWarnung = std::min(AtLeast(ini, "ZyklenWarnung", d.ZyklenWarnung, 1), t.ZyklenKritisch);
    t.FehlzyklenKritisch = AtLeast(ini, "FehlzyklenKritisch", d.FehlzyklenKritisch, 1);
    t.FehlzyklenWarnung = std::min(AtLeast(ini, "FehlzyklenWarnung", d.FehlzyklenWarnung, 1), t.FehlzyklenKritisch);
    t.OffenWarnungMinuten = AtLeast(ini, "OffenWarnungMinuten", d.OffenWarnungMinuten, 0);
    t.FehlerordnerWarnung = AtLeast(ini, "FehlerordnerWarnung", d.FehlerordnerWarnung, 0);
    return t;
}

}  // namespace kdv
