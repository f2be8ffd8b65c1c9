// diravid --status without the service: what it says about a home folder
// whose status.json is missing, unreadable, or tells of trouble, and where
// its thresholds come from.
#include "service/status_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service/status_file.h"
#include "support/temp_dir.h"

namespace kdv {
namespace {

constexpr TUnixSeconds kNow = 1'800'000'000;

struct TRun {
    int exit;
    std::string line;
};

TRun Status(const std::filesystem::path& home, bool alive = true) {
    std::ostringstream out;
    const int exit = RunStatusCommand(home, out, kNow, [alive](std::int64_t) { return alive; });
    return {exit, out.str()};
}

THealthState Running() {
    THealthState s;
    s.Version = "1.0.6";
    s.Pid = 99;
    s.StartTime = kNow - 100;
    s.Written = kNow - 10;
    s.LastCycleEnd = kNow - 10;
    return s;
}

TEST(StatusCommand, NothingToReadIsUnknown) {
    testing::TTempDir home;
    const TRun missingHome = Status(home / "gibt es nicht");
    EXPECT_EQ(missingHome.exit, 3);
    EXPECT_EQ(missingHome.line.rfind("DIRAVID UNKNOWN - ", 0), 0u) << missingHome.line;
    EXPECT_NE(missingHome.line.find("status.json fehlt"), std::string::npos) << missingHome.line;

    const TRun missingFile = Status(home.Path());
    EXPECT_EQ(missingFile.exit, 3);
    EXPECT_NE(missingFile.line.find("status.json fehlt"), std::string::npos) << missingFile.line;

    std::ofstream(home / kStatusFileName) << "{\"version\": ";
    const TRun garbage = Status(home.Path());
    EXPECT_EQ(garbage.exit, 3);
    EXPECT_NE(garbage.line.find("kein gültiges JSON"), std::string::npos) << garbage.line;
    EXPECT_EQ(garbage.line.back(), '\n');
    EXPECT_EQ(garbage.line.find('\n'), garbage.line.size() - 1) << "one line only";
}

TEST(StatusCommand, JudgesTheFileWithTheThresholdsOfTheIni) {
    testing::TTempDir home;
    THealthState s = Running();
    s.FehlerFiles24h = 1;
    ASSERT_FALSE(WriteStatusFile(home.Path(), s));
    const TRun warned = Status(home.Path());
    EXPECT_EQ(warned.exit, 1) << warned.line;
    EXPECT_EQ(warned.line.rfind("DIRAVID WARNING - 1 Mail in 24 h in Fehler/ aufbewahrt", 0), 0u) << warned.line;

    std::ofstream(home / "diravid.ini") << "[Ueberwachung]\nFehlerordnerWarnung=2\n";
    const TRun ok = Status(home.Path());
    EXPECT_EQ(ok.exit, 0) << ok.line;
    EXPECT_NE(ok.line.find(" | cycle_age=10s;180;270;0 "), std::string::npos) << ok.line;

    const TRun gone = Status(home.Path(), false);
    EXPECT_EQ(gone.exit, 2) << gone.line;
    EXPECT_NE(gone.line.find("Prozess 99 läuft nicht mehr"), std::string::npos) << gone.line;
}

}  // namespace
}  // namespace kdv
