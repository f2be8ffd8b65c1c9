#include "service/status_file.h"

#include <chrono>

#include "incoming/kept_mail.h"
#include "platform/text_file_io.h"
#include "service/health_json.h"

namespace kdv {

std::error_code WriteStatusFile(const std::filesystem::path& home, const THealthState& state) {
    return ReplaceWholeFile(home / kStatusFileName, HealthToJson(state));
}

std::int64_t CountRecentFehlerMails(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    const auto since = fs::file_time_type::clock::now() - std::chrono::hours{24};
    std::int64_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(home / kFehlerOrdner, error), end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || it->path().extension() != ".eml") continue;
        const auto written = it->last_write_time(entry_error);
        if (!entry_error && written >= since) ++count;
    }
    return count;
}

}  // namespace kdv
