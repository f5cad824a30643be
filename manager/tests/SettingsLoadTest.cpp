#include <fcntl.h>
#include <sys/stat.h>

#include "manager/GetDataTh.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/Registry.h"
#include "shared/SqlServerIni.h"
#include "shared/Text.h"

using namespace manager;
using namespace manager_test;

namespace {

class SettingsLoadTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        hub_ = std::make_unique<TForm1>(Root());
        observed_.Install(*hub_);
    }
    void TearDown() override {
        hub_.reset();
        RootFixture::TearDown();
    }
    void Load() { hub_->Settings().LoadManagerSettings(); }
    ManagerSettings Now() { return hub_->SnapshotSettings(); }

    std::unique_ptr<TForm1> hub_;
    Observed observed_;
};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST_F(SettingsLoadTest, EverySettingIsTaken) {
    const shared::UserSettings s = SampleSettings();
    WriteData(s);
    Load();
    const ManagerSettings m = Now();
    EXPECT_EQ(m.archiveRoot, s.archiveRoot);
    EXPECT_EQ(m.minDuration, 3);
    EXPECT_EQ(m.numberSource, 0);
    EXPECT_EQ(m.billexFolder, s.billexFolder);
    EXPECT_EQ(m.recordMode, 1);
    EXPECT_EQ(m.exceptList, s.exceptList);
    EXPECT_EQ(m.onlyList, s.onlyList);
    EXPECT_EQ(m.monoFormat, s.monoFormat);
    EXPECT_EQ(m.stereoFormat, s.stereoFormat);
    EXPECT_EQ(m.stereoFormat->Bytes().size(), 20u);
    EXPECT_EQ(m.splitTransferred, 1);
    EXPECT_EQ(m.logging, 1);
    EXPECT_EQ(m.writeDatabase, 1);
    EXPECT_EQ(m.databaseFolder, s.databaseFolder);
    EXPECT_TRUE(observed_.Events().empty());  // no worker is called for
}

TEST_F(SettingsLoadTest, TruncatedOrCorruptDataKeepsTheLastGoodSettings) {
    shared::UserSettings good = SampleSettings();
    good.numberSource = kNumbersFromBilling;
    good.daysBeforeDelete = 30;
    WriteData(good);
    Load();
    const ManagerSettings before = Now();
    ASSERT_EQ(before.archiveRoot, good.archiveRoot);
    ASSERT_TRUE(observed_.WaitFor("billex start /srv/billex"));
    ASSERT_TRUE(observed_.WaitFor("delete start 30 100 /srv/архив"));
    const auto events = observed_.Events();

    shared::UserSettings next = SampleSettings();
    next.archiveRoot = "/elsewhere";
    next.numberSource = kNumbersFromCti;
    const auto bytes = shared::EncodeUserSettings(next, shared::DefaultScrambleKey());
    std::string corrupt(bytes.begin(), bytes.end());
    corrupt[0] = '\x7F';  // a user count far beyond the file
    for (const std::string& bad : {std::string(bytes.begin(), bytes.end() - 1),
                                   std::string(bytes.begin(), bytes.begin() + 40), std::string(), corrupt}) {
        WriteRaw("data", bad);
        Load();
        EXPECT_EQ(Now(), before) << bad.size() << " bytes";
        EXPECT_EQ(observed_.Events(), events) << bad.size() << " bytes";
    }
    const std::string log = shared::Cp1251ToUtf8(ReadLog());
    EXPECT_NE(log.find("Файл настроек data не загружен"), std::string::npos) << log;

    // A missing file changes nothing either, and is no fault to log.
    fs::remove(Manager("data"));
    fs::remove(Manager("PKManager.log"));
    Load();
    EXPECT_EQ(Now(), before);
    EXPECT_FALSE(fs::exists(Manager("PKManager.log")));
}

TEST_F(SettingsLoadTest, AutoDeleteLimitsAreMadeSound) {
    struct Case {
        std::int32_t days, percent;
        const char* started;  // nullptr: no auto-delete thread
    };
    const Case cases[] = {
        {0, 100, nullptr},
        {-5, 100, nullptr},                      // a negative age means off
        {0, 150, nullptr},                       // above 100 per cent is no limit
        {0, -3, nullptr},                        // below 0 is no limit either, never 0
        {7, 100, "delete start 7 100 /srv/архив"},
        {-1, 40, "delete start 0 40 /srv/архив"},
    };
    for (const auto& c : cases) {
        Observed observed;
        TForm1 hub(Root());
        observed.Install(hub);
        shared::UserSettings s = SampleSettings();
        s.daysBeforeDelete = c.days;
        s.folderLimitPercent = c.percent;
        WriteData(s);
        hub.Settings().LoadManagerSettings();
        const auto events = observed.Events();
        if (c.started)
            EXPECT_EQ(events, std::vector<std::string>{c.started}) << c.days << " " << c.percent;
        else
            EXPECT_TRUE(events.empty()) << c.days << " " << c.percent;
    }
    // The two shares outside 0..100 are told, each once.
    const std::string log = shared::Cp1251ToUtf8(ReadLog());
    EXPECT_NE(log.find("Доля диска для автоудаления 150% вне пределов 0..100"), std::string::npos) << log;
    EXPECT_NE(log.find("Доля диска для автоудаления -3% вне пределов 0..100"), std::string::npos) << log;
    EXPECT_EQ(log.find("Доля диска для автоудаления 40%"), std::string::npos) << log;
}

TEST_F(SettingsLoadTest, SqlServerIni) {
    // Missing: created with the four keys and empty values, readable by its owner only.
    Load();
    EXPECT_EQ(platform::ReadFile(Manager("sql server.ini")), shared::EmptySqlServerIni());
    EXPECT_EQ(ModeOf(Manager("sql server.ini")), 0600u);
    EXPECT_EQ(Now().sqlServer, "");

    WriteRaw("sql server.ini", shared::FormatSqlServerIni({"host\\SQL", true, "superuser", "my password"}));
    Load();
    ManagerSettings m = Now();
    EXPECT_EQ(m.sqlServer, "host\\SQL");
    EXPECT_TRUE(m.windowsAuthorization);
    EXPECT_EQ(m.sqlUser, "superuser");
    EXPECT_EQ(m.sqlPassword, "my password");

    // Without all four keys the four values stay.
    WriteRaw("sql server.ini", "servername = other\r\nuser = u\r\n");
    Load();
    EXPECT_EQ(Now(), m);
    // The file is never replaced when it is there.
    EXPECT_EQ(platform::ReadFile(Manager("sql server.ini")), "servername = other\r\nuser = u\r\n");
}

TEST_F(SettingsLoadTest, LogLinesGoToPKManagerLogOrAreDropped) {
    hub_->AppendManagerLog("Запись 1");
    hub_->AppendManagerLog("Запись 2");
    EXPECT_EQ(ReadLog(), shared::Utf8ToCp1251("Запись 1\r\nЗапись 2\r\n"));

    int sleeps = 0;
    hub_->logRetry.sleep = [&](int ms) {
        EXPECT_EQ(ms, 10);
        ++sleeps;
    };
    fs::remove_all(Manager());
    hub_->AppendManagerLog("lost");
    EXPECT_EQ(sleeps, 19);  // 20 tries, 10 ms apart
    EXPECT_FALSE(fs::exists(Manager("PKManager.log")));
}
