#include "service/health_time_text.h"

#include <cstdio>

#include "platform/local_time_zone.h"

namespace kdv {

std::string LocalTimeText(TUnixSeconds moment) {
    using namespace std::chrono;
    const LocalTime local = UtcToLocalTime(sys_time<milliseconds>{seconds{moment}});
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{local - day};
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%02d %02d:%02d:%02d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100,
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace kdv
