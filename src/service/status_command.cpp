#include "service/status_command.h"

#include <chrono>
#include <string>

#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/process_alive.h"
#include "platform/text_file_io.h"
#include "service/diravid_module.h"
#include "service/health_evaluation.h"
#include "service/health_json.h"
#include "service/monitoring_settings.h"
#include "service/status_file.h"

namespace kdv {
namespace {

int Unknown(std::ostream& out, const std::string& reason) {
    TCheckResult result;
    result.State = TCheckState::Unknown;
    result.Reason = reason;
    out << CheckLine(result) << std::endl;
    return CheckExitStatus(result.State);
}

}  // namespace

int RunStatusCommand(const std::filesystem::path& home, std::ostream& out, TUnixSeconds now,
                     const std::function<bool(std::int64_t)>& alive) {
    const std::filesystem::path file = home / kStatusFileName;
    std::string bytes;
    if (const std::error_code error = ReadWholeFile(file, kMaxStatusFileBytes, bytes)) {
        std::error_code ignored;
        // A missing folder on the way may come back as another code on some systems.
        if (error == std::errc::no_such_file_or_directory || !std::filesystem::exists(file, ignored)) {
            return Unknown(out, PathToUtf8(file) + " fehlt (Dienst noch nie gestartet oder falscher Home-Ordner)");
        }
        return Unknown(out, PathToUtf8(file) + " nicht lesbar: " + error.message());
    }
    std::string problem;
    const std::optional<THealthState> state = HealthFromJson(bytes, problem);
    if (!state) return Unknown(out, problem + ": " + PathToUtf8(file));
    const TIniFile ini(home / Tdiravid::kIniFileName);
    const TCheckResult result = EvaluateHealth(*state, ReadMonitoringThresholds(ini), now, alive);
    out << CheckLine(result) << std::endl;
    return CheckExitStatus(result.State);
}

int RunStatusCommand(const std::filesystem::path& home, std::ostream& out) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return RunStatusCommand(home, out, now.count(), [](std::int64_t pid) { return IsProcessAlive(pid); });
}

}  // namespace kdv
