#pragma once
// status.json in the home folder: written whole and atomically (a new file
// renamed over the old one), so a monitoring check never reads half a file.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "service/health_state.h"

namespace kdv {

inline constexpr const char* kStatusFileName = "status.json";
// More than status.json ever holds; a bigger file is not read.
inline constexpr std::uintmax_t kMaxStatusFileBytes = 1024 * 1024;

// Replaces <home>/status.json; on failure the old file stays whole and the
// system's code is returned.
std::error_code WriteStatusFile(const std::filesystem::path& home, const THealthState& state);

// The mails kept in <home>/Fehler/ whose copy was written within the last
// 24 hours (a copy written again counts again).
std::int64_t CountRecentFehlerMails(const std::filesystem::path& home);

}  // namespace kdv
