// status.json in the home folder: replaced whole, and the count of the
// mails kept in Fehler/ of the last day.
#include "service/status_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "service/health_json.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace kdv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StatusFile, ReplacedWholeWithNothingLeftBeside) {
    testing::TTempDir home;
    THealthState big;
    big.Job(THealthJob::Imap).LastError = std::string(50000, 'x');
    ASSERT_FALSE(WriteStatusFile(home.Path(), big));
    THealthState small;
    small.Pid = 12;
    ASSERT_FALSE(WriteStatusFile(home.Path(), small));
    // A shorter state over a longer one leaves no tail of the old file.
    EXPECT_EQ(testing::ReadFile(home / kStatusFileName), HealthToJson(small));
    EXPECT_EQ(Names(home.Path()), std::vector<std::string>{kStatusFileName});
}

TEST(StatusFile, FailureIsReportedAndCreatesNothing) {
    testing::TTempDir home;
    fs::create_directory(home / kStatusFileName);
    EXPECT_TRUE(WriteStatusFile(home.Path(), THealthState{}));
    EXPECT_TRUE(fs::is_directory(home / kStatusFileName));
    EXPECT_EQ(Names(home.Path()), std::vector<std::string>{kStatusFileName});
}

TEST(StatusFile, FehlerMailsOfTheLastDayAreCounted) {
    testing::TTempDir home;
    EXPECT_EQ(CountRecentFehlerMails(home.Path()), 0) << "no Fehler/ at all";
    fs::create_directory(home / "Fehler");
    for (const char* name : {"a.eml", "b.eml", "old.eml", "note.txt"}) std::ofstream(home / "Fehler" / name) << "x";
    fs::create_directory(home / "Fehler" / "sub.eml");
    fs::last_write_time(home / "Fehler" / "old.eml", fs::file_time_type::clock::now() - std::chrono::hours{25});
    EXPECT_EQ(CountRecentFehlerMails(home.Path()), 2);
}

}  // namespace
}  // namespace kdv
