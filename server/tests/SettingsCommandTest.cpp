// SaveSettings: the whole block read back by a new login, the registry
// values, "sql server.ini", the parts applied apart, refused folders, a
// block cut short, the service start type and log-on entry, the CTI module
// and the naming flag.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/tests/Wait.h"
#include "server/SettingsCommand.h"
#include "server/tests/ServerFixture.h"
#include "shared/RegisterFile.h"
#include "shared/SqlServerIni.h"
#include "sim/PushReceiver.h"

namespace server_test {
namespace {

namespace console = shared::console;

class SettingsCommandTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        fs::create_directories(root_ / "autostart");
        fs::create_directories(root_ / "PKHttpServer");
        registry_ += "servicecontrolfile=" + Root() + "services\r\nautostartfolder=" + Root() + "autostart\r\n";
        WriteUsers(Users());
    }
    void StartAndLogIn() {
        Start();
        ASSERT_EQ(Console(2).Login("admin", "adminpw").outcome, console::LoginOutcome::Accepted);
    }
    // A block with every field set to something other than the fixture's.
    static console::SaveSettingsRequest Everything() {
        console::SaveSettingsRequest q;
        auto& s = q.settings;
        s.startWithConsole = true;
        s.tray = true;
        s.archiveRoot = "/data/записи";
        s.writeDatabase = 1;
        s.databaseFolder = "/data/база";
        s.minDuration = 7;
        s.daysBeforeDelete = 30;
        s.folderLimitPercent = 85;
        s.numberSource = 1;
        s.splitTransferred = 1;
        s.logging = 1;
        s.hiddenNumbers = "100;200";
        s.billexFolder = "/data/billex";
        s.recordMode = 1;
        s.exceptList = "101";
        s.onlyList = "102;103";
        s.monoFormat = {49, 1, 8000, 1625, 65, 0};
        s.stereoFormat = shared::WavFormat::MuLawStereo();
        q.sqlServer = "SRV";
        q.windowsAuthorization = 0;
        q.sqlUser = "sa";
        q.sqlPassword = "pa=ss";
        return q;
    }
    // The request as the console sends it.
    static std::string Block(const console::SaveSettingsRequest& q) {
        shared::FieldWriter w;
        w.Raw(console::LetterField('b'));
        console::EncodeSaveSettings(w, q);
        return w.Take();
    }
    const shared::UserSettings& Saved() const { return hub_->State()->settings; }
    platform::Registry Registry() const { return platform::Registry(Root() + "registry.ini"); }
};

TEST_F(SettingsCommandTest, ASaveIsReadBackByTheNextLoginAndWritesItsFiles) {
    StartAndLogIn();
    const auto q = Everything();
    ASSERT_TRUE(Console(2).SaveSettings(q));

    const auto answer = Console(3).Login("admin", "adminpw");
    ASSERT_EQ(answer.outcome, console::LoginOutcome::Accepted);
    auto expected = q.settings;
    expected.ctiAvailable = true;
    EXPECT_EQ(answer.reply.settings, expected);
    EXPECT_EQ(answer.reply.sql, (console::SqlServerFields{"SRV", 0, "sa", "pa=ss"}));

    // What a restarted server and PKManager read from the files.
    const auto bytes = platform::ReadFile(Manager() + "/data");
    ASSERT_TRUE(bytes);
    const auto decoded = shared::DecodeUserSettings(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, shared::DefaultScrambleKey());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Saved());
    EXPECT_EQ(decoded->users, Users().users);
    EXPECT_EQ(Read("sql server.ini"),
              "servername = SRV\r\nwindows authorization = false\r\nuser = sa\r\npassword = pa=ss\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((Manager() + "/sql server.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Registry().ReadNumber(server::kServiceKey, "startwithconsole"), 1u);
    EXPECT_EQ(Registry().ReadNumber(server::kServiceKey, "trey"), 1u);

    // And back to off.
    auto off = q;
    off.settings.startWithConsole = off.settings.tray = false;
    off.windowsAuthorization = 1;
    ASSERT_TRUE(Console(2).SaveSettings(off));
    EXPECT_EQ(Registry().ReadNumber(server::kServiceKey, "startwithconsole"), 0u);
    EXPECT_EQ(Registry().ReadNumber(server::kServiceKey, "trey"), 0u);
    EXPECT_EQ(shared::ParseSqlServerIni(Read("sql server.ini")),
              (shared::SqlServerSettings{"SRV", true, "sa", "pa ss"}));
}

// A field of the general settings that does not convert keeps all of them
// (and their registry values) while the later parts still apply.
TEST_F(SettingsCommandTest, ABadGeneralFieldKeepsTheGeneralSettingsOnly) {
    StartAndLogIn();
    const auto before = Saved();
    const std::size_t kLetter = 2, kMinDuration = 2 + 500 + 1 + 500;
    struct Case {
        const char* what;
        std::size_t offset, width;
        std::string field;
    } cases[] = {{"minDuration letters", kMinDuration, 10, "7x"},
                 {"minDuration empty", kMinDuration, 10, ""},
                 {"numberSource not a digit", kMinDuration + 30, 1, "z"},
                 {"mono tag beyond 16 bits", console::kSaveSettingsGeneralSize - 120, 10, "70000"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = Everything();
        q.sqlServer = "SRV" + std::to_string(++n);
        q.settings.serviceAutostart = n % 2 == 1;
        std::string block = Block(q);
        block.replace(kLetter + c.offset, c.width, shared::TextToField(c.field, c.width));
        ASSERT_TRUE(Console(2).Exchange(block));
        EXPECT_EQ(Saved(), before);
        EXPECT_FALSE(Registry().ReadNumber(server::kServiceKey, "startwithconsole"));
        EXPECT_EQ(hub_->State()->sql.server, q.sqlServer);
        EXPECT_EQ(hub_->System().ServiceAutostart(), q.settings.serviceAutostart);
    }
}

TEST_F(SettingsCommandTest, FoldersThatAreNotPlainAbsolutePathsAreRefused) {
    StartAndLogIn();
    for (const std::string bad : {"relative/архив", "", "/srv/../etc", "/srv/..", "/srv/a\tb", "/srv/a\nb"}) {
        SCOPED_TRACE(bad);
        auto good = Everything();
        good.settings.archiveRoot = "/good/a";
        good.settings.databaseFolder = "/good/d";
        ASSERT_TRUE(Console(2).SaveSettings(good));
        auto q = Everything();
        q.settings.archiveRoot = q.settings.databaseFolder = bad;
        q.settings.minDuration = 8;
        ASSERT_TRUE(Console(2).SaveSettings(q));
        EXPECT_EQ(Saved().archiveRoot, "/good/a");
        // No database folder at all is a setting of its own.
        EXPECT_EQ(Saved().databaseFolder, bad.empty() ? "" : "/good/d");
        EXPECT_EQ(Saved().minDuration, 8);  // the rest applies
    }
    for (const std::string good : {"/srv/a..b", "/srv/..x/y", "/"}) EXPECT_TRUE(server::IsAcceptableFolder(good)) << good;
}

TEST_F(SettingsCommandTest, ABlockCutShortChangesNothingAndHoldsNothing) {
    StartAndLogIn();
    const auto before = Saved();
    const std::string data = Read("data");
    const std::string block = Block(Everything());
    {
        auto stream = platform::net::TcpStream::Connect("127.0.0.1", hub_->ConsolePort(), 5000, "127.0.0.2");
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->WriteAll(block.substr(0, block.size() - 100)));
        // The console goes away mid-block.
    }
    // A complete save right after is served: no lock was left taken.
    auto q = Everything();
    q.settings.minDuration = 9;
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(Read("data"), data);
    EXPECT_EQ(Read("sql server.ini"), "<missing>");
    ASSERT_TRUE(Console(2).SaveSettings(q));
    EXPECT_EQ(Saved().minDuration, 9);
}

TEST_F(SettingsCommandTest, TheStartTypeAndTheLogOnEntryFollowTheField) {
    StartAndLogIn();
    const std::string entry = Root() + "autostart/phonarklauncher.desktop";
    struct Step {
        bool field;
        const char* services;  // the backend's file afterwards
        bool entry;
    } steps[] = {{false, "<missing>", false},  // already on demand: nothing changes
                 {true, "PKService=automatic\n", true},
                 {true, "PKService=automatic\n", true},
                 {false, "PKService=demand\n", false}};
    for (const auto& s : steps) {
        auto q = Everything();
        q.settings.serviceAutostart = s.field;
        ASSERT_TRUE(Console(2).SaveSettings(q));
        EXPECT_EQ(platform::ReadFile(Root() + "services").value_or("<missing>"), s.services);
        EXPECT_EQ(platform::FileExists(entry), s.entry);
        if (s.entry) {
            EXPECT_NE(platform::ReadFile(entry)->find("Exec=\"" + Root() + "PKService/PKLauncher\" /avto\n"),
                      std::string::npos);
        }
        EXPECT_EQ(Console(3).Login("admin", "adminpw").reply.settings.serviceAutostart, s.field);
    }
    // The login reads the real start type, changed behind the server's back.
    ASSERT_TRUE(platform::WriteFileAtomic(Root() + "services", "PKService=automatic\n"));
    EXPECT_TRUE(Console(3).Login("admin", "adminpw").reply.settings.serviceAutostart);
}

TEST_F(SettingsCommandTest, TheNumberSourceStartsAndEndsPKCti) {
    fs::create_symlink(PK_CTISIM, root_ / "PKHttpServer" / "PKCti");
    StartAndLogIn();
    auto save = [&](int source) {
        auto q = Everything();
        q.settings.numberSource = source;
        ASSERT_TRUE(Console(2).SaveSettings(q));
    };
    save(1);
    EXPECT_EQ(hub_->System().CtiProcess(), -1);
    save(3);
    const pid_t cti = hub_->System().CtiProcess();
    ASSERT_GT(cti, 0);
    EXPECT_TRUE(platform::IsRunning(cti));
    save(3);
    EXPECT_EQ(hub_->System().CtiProcess(), cti);
    save(0);
    EXPECT_EQ(hub_->System().CtiProcess(), -1);
    EXPECT_FALSE(platform::IsRunning(cti));
}

// PKCti started by the switch to CTI plays its script; the consoles get the
// call and the line table holds it; switching away ends PKCti.
TEST_F(SettingsCommandTest, PKCtiStartedByTheSwitchDrivesTheConsoles) {
    fs::create_symlink(PK_CTISIM, root_ / "PKHttpServer" / "PKCti");
    ASSERT_TRUE(platform::WriteFileAtomic(Root() + "PKHttpServer/PKCti.script", "incoming 1 12 101 8123\n"));
    sim::PushReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.Start("127.0.0.2", 0, sim::PushReceiver::Mode::Normal, &error)) << error;
    registry_ += "pushport=" + std::to_string(receiver.Port()) + "\r\n";
    StartAndLogIn();
    auto q = Everything();
    q.settings.numberSource = 3;
    ASSERT_TRUE(Console(2).SaveSettings(q));
    ASSERT_TRUE(receiver.WaitUntil(
        [](const auto& r) { return std::any_of(r.begin(), r.end(), [](const auto& p) { return p.letter == 'c'; }); },
        10000));
    for (const auto& p : receiver.Received())
        if (p.letter == 'c')
            EXPECT_EQ(p.body, shared::TextToField("12", 30) + shared::TextToField("8123", 40) +
                                  shared::TextToField("101", 40) + shared::TextToField("1", 2));
    ASSERT_EQ(hub_->CtiLines().size(), 1u);
    EXPECT_EQ(hub_->CtiLines()[0].line, "CO12");
    const pid_t cti = hub_->System().CtiProcess();
    q.settings.numberSource = 0;
    ASSERT_TRUE(Console(2).SaveSettings(q));
    EXPECT_FALSE(platform::IsRunning(cti));
    EXPECT_FALSE(hub_->Cti().Running());
    hub_.reset();
    receiver.Stop();
}

TEST_F(SettingsCommandTest, AServerStartedWithCtiStartsPKCtiAndEndsItAtItsEnd) {
    fs::create_symlink(PK_CTISIM, root_ / "PKHttpServer" / "PKCti");
    auto users = Users();
    users.numberSource = 3;
    WriteUsers(users);
    Start();
    const pid_t cti = hub_->System().CtiProcess();
    ASSERT_GT(cti, 0);
    hub_->Shutdown();
    EXPECT_FALSE(platform::IsRunning(cti));
}

TEST_F(SettingsCommandTest, TheNamingFlagGoesToTheRecordOfTheNamedUnitOnly) {
    const std::string m = Manager();
    auto put = [&](shared::RegisterKind kind, int record, const std::string& serial) {
        const shared::RegisterFile file(m, kind);
        file.CreateIfMissing();
        const shared::FieldWrite f[] = {shared::FieldWrite::Text(5, serial, 15),
                                        shared::FieldWrite::Char(file.Layout().namingFlag, '?')};
        ASSERT_TRUE(file.Write(record, f, shared::Retry::Times(5)));
    };
    put(shared::RegisterKind::KS, 1, "VARNET_KS0S0001");
    put(shared::RegisterKind::KM, 0, "VARNET_KM400001");
    put(shared::RegisterKind::KM, 2, "VARNET_KM400002");
    put(shared::RegisterKind::KT, 0, "VARNET_KT100005");
    StartAndLogIn();
    auto flags = [&] {
        std::string out;
        for (auto [kind, record] : {std::pair{shared::RegisterKind::KS, 1}, {shared::RegisterKind::KM, 0},
                                    {shared::RegisterKind::KM, 2}, {shared::RegisterKind::KT, 0}})
            out += shared::RegisterFile(m, kind).Read(record)->NamingFlag();
        return out;
    };
    struct Case {
        const char* device;
        bool flag;
        const char* after;
    } cases[] = {{"", true, "????"},
                 {"VARNET_KT100005", true, "????"},  // no KM record holds a KT id
                 {"VARNET_KM400002", true, "??+?"},
                 {"VARNET_KS0S0001", false, "-?+?"},
                 {"VARNET_KM400001", false, "--+?"},
                 {"VARNET_KM999999", true, "--+?"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        auto q = Everything();
        q.syncDevice = c.device;
        q.namingFlag = c.flag;
        ASSERT_TRUE(Console(2).SaveSettings(q));
        EXPECT_EQ(flags(), c.after);
    }
}

TEST_F(SettingsCommandTest, ConcurrentSavesLeaveOneWholeState) {
    StartAndLogIn();
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            auto q = Everything();
            q.settings.minDuration = 100 + i;
            q.sqlServer = "SRV" + std::to_string(100 + i);
            Console(2).SaveSettings(q);
        });
    for (auto& t : threads) t.join();
    // "data" and "sql server.ini" come from whole saves.
    const auto sql = shared::ParseSqlServerIni(Read("sql server.ini"));
    ASSERT_TRUE(sql);
    EXPECT_EQ(sql->server, hub_->State()->sql.server);
    EXPECT_GE(Saved().minDuration, 100);
    EXPECT_LE(Saved().minDuration, 105);
}

}  // namespace
}  // namespace server_test
