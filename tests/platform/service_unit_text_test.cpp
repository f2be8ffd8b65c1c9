// The hardening of the unit INSTALL writes: which folders stay writable and
// when the users' home folders can be hidden.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service_installer.h"

namespace kdv {
namespace {

struct TUnitCase {
    const char* name;
    std::string home;
    std::vector<std::string> folders;
    std::vector<std::string> present;  // whole lines the unit must hold
    std::vector<std::string> absent;
};

class ServiceUnitText : public ::testing::TestWithParam<TUnitCase> {};

TEST_P(ServiceUnitText, HardensWhatTheFoldersAllow) {
    const TUnitCase& c = GetParam();
    TServiceDefinition def;
    def.Name = "diravid";
    def.Description = "d";
    def.Executable = "/usr/sbin/diravid";
    def.Home = c.home;
    for (const auto& f : c.folders) def.WritableFolders.emplace_back(f);
    const std::string unit = "\n" + kdv::ServiceUnitText(def);
    for (const auto& line : c.present) EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << unit;
    for (const auto& line : c.absent) EXPECT_EQ(unit.find("\n" + line + "\n"), std::string::npos) << line << unit;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ServiceUnitText,
    ::testing::Values(
        TUnitCase{"SystemFolder", "/var/lib/diravid", {},
                  {"ProtectHome=yes", "ReadWritePaths=/var/lib/diravid", "ProtectSystem=strict"}, {}},
        TUnitCase{"HomeUnderHome", "/home/ops/diravid", {}, {"ReadWritePaths=/home/ops/diravid"},
                  {"ProtectHome=yes"}},
        TUnitCase{"AttachmentsUnderRoot", "/srv/diravid", {"/root/anlagen"}, {"ReadWritePaths=-/root/anlagen"},
                  {"ProtectHome=yes"}},
        TUnitCase{"AttachmentsUnderRunUser", "/srv/diravid", {"/run/user/1000/share"}, {}, {"ProtectHome=yes"}},
        // Only the folder itself and what lies below it, not a name that
        // merely begins the same.
        TUnitCase{"NameBeginningLikeHome", "/homework/diravid", {"/rooted"}, {"ProtectHome=yes"}, {}},
        TUnitCase{"ShareWithBlank", "/srv/diravid", {"/mnt/Anlagen Lage"},
                  {"ReadWritePaths=\"-/mnt/Anlagen Lage\"", "ProtectHome=yes"}, {}},
        // No watchdog asked for: the service may run without one.
        TUnitCase{"NoWatchdogByDefault", "/srv/diravid", {}, {"Type=notify", "Restart=on-abnormal"},
                  {"WatchdogSec=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kdv
