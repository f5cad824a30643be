// Login and the login reply: the user check, every section against a
// fixture root, what each user may see, and the failed-login delay.
#include <thread>

#include "platform/tests/Wait.h"
#include "server/Languages.h"
#include "server/tests/ServerFixture.h"
#include "shared/AnnouncementSettings.h"
#include "shared/RegisterFile.h"
#include "shared/SqlServerIni.h"
#include "shared/Text.h"

namespace server_test {
namespace {

namespace console = shared::console;
using shared::FieldWrite;
using shared::RegisterKind;

void PutUnit(const std::string& folder, RegisterKind kind, int record, const std::string& serial,
             std::vector<FieldWrite> more = {}) {
    const shared::RegisterFile file(folder, kind);
    file.CreateIfMissing();
    std::vector<FieldWrite> f{FieldWrite::Char(3, '+'), FieldWrite::Text(5, serial, 15)};
    f.insert(f.end(), more.begin(), more.end());
    ASSERT_TRUE(file.Write(record, f, shared::Retry::Times(5)));
}

FieldWrite Name(RegisterKind kind, int k, const std::string& utf8) {
    return FieldWrite::Text(shared::LayoutOf(kind).LineName(k), shared::Utf8ToCp1251(utf8), 16);
}

class LoginTest : public ServerTest {
  protected:
    // KS unit in record 2 of KS (record 1 empty), KT in record 1, a KM4 and
    // a KM unit, a KVO and a K1O unit; settings files for the KSS, KM4 and
    // KVO/K1O units; two announcement slots of the KM4 unit.
    void Fixture() {
        const std::string m = Manager();
        PutUnit(m, RegisterKind::KS, 1, "VARNET_KS0S0001",
                {FieldWrite::Byte(21, 0), FieldWrite::Byte(23, 7), FieldWrite::Char(25, '+'),
                 FieldWrite::Char(82, '-'), Name(RegisterKind::KS, 0, "E1-1")});
        PutUnit(m, RegisterKind::KT, 0, "VARNET_KT100005", {Name(RegisterKind::KT, 5, "Линия 32")});
        PutUnit(m, RegisterKind::KM, 0, "VARNET_KM400001",
                {FieldWrite::Char(21, '+'), FieldWrite::Char(21 + 19, '-'), FieldWrite::Char(98, '-'),
                 Name(RegisterKind::KM, 0, "101")});
        PutUnit(m, RegisterKind::KM, 1, "VARNET_KM000002", {FieldWrite::Char(98, '+')});
        PutUnit(m, RegisterKind::KVO, 0, "VARNET_KVO00001");
        PutUnit(m, RegisterKind::KVO, 1, "VARNET_K1O00002");
        // KSS block: ip, mac, receiver, checksum, ports 5000 and FFFF, mode 2, option 3.
        std::string ks = {char(192), char(168), 1, 10, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 10, 0, 0, 1, 0, 0,
                          0x13, char(0x88), char(0xFF), char(0xFF), 2, 3, 0, 0, 0, 0};
        ASSERT_TRUE(platform::WriteFileAtomic(m + "/VARNET_KS0S0001", ks));
        std::string kvo(200, '\0');
        kvo[14] = 3;
        kvo[17] = kvo[18] = char(0xFF);  // source port unset
        ASSERT_TRUE(platform::WriteFileAtomic(m + "/VARNET_KVO00001", kvo));
        std::string k1o(52, '\0');
        k1o[14] = 1;
        k1o[17] = k1o[18] = char(0xFF);
        ASSERT_TRUE(platform::WriteFileAtomic(m + "/VARNET_K1O00002", k1o));
        ASSERT_TRUE(platform::WriteFileAtomic(m + "/VARNET_KM400001Line2", shared::EncodeAnnouncement({"/srv/in2.wav", 9})));
        ASSERT_TRUE(platform::WriteFileAtomic(m + "/VARNET_KM400001Line7", shared::EncodeAnnouncement({"/srv/out3.wav", 4})));
        ASSERT_TRUE(platform::WriteFileAtomic(
            m + "/sql server.ini", shared::FormatSqlServerIni({"SRV", false, "sa", "sqlsecret"})));
        registry_ += "[SOFTWARE\\Phonark4\\PKService]\r\nstartwithconsole=1\r\n";
    }
};

TEST_F(LoginTest, ReplyHoldsEverySectionOfTheFixture) {
    WriteUsers(Users());
    Fixture();
    Start();
    hub_->SetActiveLines({{"VARNET_KT100005", 32}, {"VARNET_KM400001", 2}});
    hub_->SetCtiLines({{"CO101", "101", "84950000001", 1}, {"CO101", "101", "84950000002", 0}});
    const auto answer = Console(2).Login("admin", "adminpw");
    ASSERT_EQ(answer.outcome, console::LoginOutcome::Accepted);
    const auto& x = answer.reply;

    ASSERT_EQ(x.users.size(), 6u);
    EXPECT_EQ(x.users[0], (console::LoginUserEntry{"admin", "adminpw", true, false, "", false, false, "Администратор"}));
    EXPECT_EQ(x.users[4].password, "p");  // the administrator sees every password
    EXPECT_EQ(x.users[4].extensions, "101;102");

    // Lines: KS 30 (record 2), KT 8, KM4 4, KM 4, KVO 40, K1O 1.
    ASSERT_EQ(x.lines.size(), 30u + 8 + 4 + 4 + 40 + 1);
    EXPECT_EQ(x.lines[0].deviceId, "VARNET_KS0S0001");
    EXPECT_EQ(x.lines[0].lineName, "E1-1");  // stored blank-padded, read back trimmed
    EXPECT_TRUE(x.lines[0].deviceOn);
    const auto& kt6 = x.lines[30 + 5];
    EXPECT_EQ(kt6.lineName, "Линия 32");
    EXPECT_TRUE(kt6.busy);  // port code 32 is line 6
    EXPECT_FALSE(x.lines[30].busy);
    const auto& km1 = x.lines[38];
    EXPECT_FALSE(km1.lineFlag);  // flag byte '+'
    EXPECT_TRUE(x.lines[39].lineFlag);
    EXPECT_TRUE(x.lines[39].busy);
    ASSERT_TRUE(km1.cti);  // the later of two CTI entries
    EXPECT_EQ(km1.cti->partyNumber, "84950000002");
    EXPECT_EQ(km1.cti->incoming, "0");
    EXPECT_TRUE(x.lines[46].usbLink);   // KVO mode 3, on line
    EXPECT_EQ(x.lines.back().deviceId, "VARNET_K1O00002");
    EXPECT_TRUE(x.lines.back().usbLink);  // K1O mode 1

    EXPECT_EQ(x.settings.archiveRoot, "/srv/архив");
    EXPECT_EQ(x.settings.numberSource, 2);
    EXPECT_TRUE(x.settings.startWithConsole);
    EXPECT_FALSE(x.settings.tray);  // absent value reads as 0
    EXPECT_EQ(x.settings.stereoFormat, shared::WavFormat::ALawStereo());
    EXPECT_FALSE(x.monoCodecs.empty());
    EXPECT_FALSE(x.stereoCodecs.empty());

    ASSERT_EQ(x.kvoDevices.size(), 2u);
    EXPECT_EQ(x.kvoDevices[0].net.srcPort, "");        // FF FF in a KVO unit
    EXPECT_EQ(x.kvoDevices[1].net.srcPort, "65535");   // ... and in a K1O unit
    EXPECT_EQ(x.kvoDevices[0].net.dstPort, "0");
    ASSERT_EQ(x.kmDevices.size(), 1u);  // only the KM4 unit
    EXPECT_EQ(x.kmDevices[0].announcementPaths[1], "/srv/in2.wav");
    EXPECT_EQ(x.kmDevices[0].announcementPaths[6], "/srv/out3.wav");
    EXPECT_EQ(x.kmDevices[0].delays, (std::array<int, 4>{0, 0, 4, 0}));
    EXPECT_EQ(x.kmDevices[0].net.transferMode, 1);  // no settings file
    ASSERT_EQ(x.ksDevices.size(), 1u);
    EXPECT_EQ(x.ksDevices[0].net, (console::NetworkTexts{"192.168.1.10", "0A.1B.2C.3D.4E.5F", "10.0.0.1", "5000", "", 2}));
    EXPECT_EQ(x.ksDevices[0].e1LineLengths, 3);
    EXPECT_TRUE(x.ktDevices.empty());  // not a KTS
    EXPECT_EQ(x.ksPatterns, (std::vector<console::KsPatternEntry>{{"VARNET_KS0S0001", "0", "7", "+", false}}));
    EXPECT_EQ(x.kmSync, (std::vector<console::SyncEntry>{{"VARNET_KM400001", false}, {"VARNET_KM000002", true}}));
    EXPECT_EQ(x.ktSync, (std::vector<console::SyncEntry>{{"VARNET_KT100005", true}}));
    EXPECT_EQ(x.sql, (console::SqlServerFields{"SRV", 0, "sa", "sqlsecret"}));
    EXPECT_EQ(hub_->Consoles(), (std::vector<shared::ConsoleEntry>{{"127.0.0.2", "admin"}}));
}

TEST_F(LoginTest, UserCheckAndWhatEachUserSees) {
    auto users = Users();
    users.users.push_back({"plain", "p", "", "second of the name", true, true, true, true});
    WriteUsers(users);
    Fixture();
    Start();
    struct Case {
        std::string user, password;
        console::LoginOutcome outcome;
        bool seesPasswords, seesSqlPassword;
    };
    const Case cases[] = {
        {"admin", "adminpw", console::LoginOutcome::Accepted, true, true},
        {"admin  ", "adminpw", console::LoginOutcome::Accepted, true, true},  // trailing blanks are trimmed
        {"admin", "wrong", console::LoginOutcome::Refused, false, false},
        {"Admin", "adminpw", console::LoginOutcome::Refused, false, false},   // case-sensitive
        {"inactive", "i", console::LoginOutcome::Refused, false, false},
        {"setup", "s", console::LoginOutcome::Accepted, false, true},
        {"plain", "p", console::LoginOutcome::Accepted, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        const auto a = Console(5).Login(c.user, c.password);
        ASSERT_EQ(a.outcome, c.outcome);
        if (a.outcome != console::LoginOutcome::Accepted) continue;
        EXPECT_EQ(a.reply.users[1].password, c.seesPasswords ? "l" : "");
        EXPECT_EQ(a.reply.sql.password, c.seesSqlPassword ? "sqlsecret" : "");
        EXPECT_EQ(a.reply.users.size(), 7u);
    }
}

TEST_F(LoginTest, NoUsersGetNoAnswerAtAll) {
    Start();
    EXPECT_EQ(Console(2).Login("admin", "admin").outcome, console::LoginOutcome::NoAnswer);
    WriteUsers(Users());
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", "\x05\0\0\0garbage"));  // corrupt: loads nothing
    hub_.reset();
    Start();
    EXPECT_EQ(Console(2).Login("admin", "adminpw").outcome, console::LoginOutcome::NoAnswer);
    EXPECT_TRUE(hub_->Consoles().empty());
}

TEST_F(LoginTest, LanguagesAsStoredOrCountsZero) {
    WriteUsers(Users());
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; k < 168; ++k) rows.push_back({"ру" + std::to_string(k), "en" + std::to_string(k)});
    for (bool table : {false, true}) {
        SCOPED_TRACE(table);
        hub_.reset();
        if (table) {
            ASSERT_TRUE(server::WriteLanguageDb(Manager() + "/Language.db", {"Русский", "English"}, rows));
        }
        Start();
        const auto a = Console(2).Login("admin", "adminpw");
        ASSERT_EQ(a.outcome, console::LoginOutcome::Accepted);
        if (!table) {
            EXPECT_TRUE(a.reply.languageNames.empty());
            EXPECT_TRUE(a.reply.languageTexts.empty());
            continue;
        }
        EXPECT_EQ(a.reply.languageNames, (std::vector<std::string>{"Русский", "English"}));
        ASSERT_EQ(a.reply.languageTexts.size(), 336u);
        EXPECT_EQ(a.reply.languageTexts[0], "ру0");
        EXPECT_EQ(a.reply.languageTexts[1], "en0");
        EXPECT_EQ(a.reply.languageTexts[2], "ру1");
    }
}

TEST_F(LoginTest, TheBuiltLanguageTableHoldsTheConsoleTexts) {
    const auto t = server::LoadLanguages(PK_LANGUAGE_DB);
    EXPECT_EQ(t.columns, std::vector<std::string>{"Русский"});
    ASSERT_EQ(t.values.size(), 168u);
    EXPECT_EQ(t.values[144], "Неправильное имя или пароль!");
}

TEST_F(LoginTest, RepeatedFailuresFromOneAddressAreAnsweredLate) {
    registry_.replace(registry_.find("failedlogindelayms=0"), 20, "failedlogindelayms=3000");
    WriteUsers(Users());
    platform::VirtualClock clock;
    Start(clock);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Console(2).Login("admin", "x").outcome, console::LoginOutcome::Refused);
    // Another address is not slowed.
    EXPECT_EQ(Console(3).Login("admin", "x").outcome, console::LoginOutcome::Refused);
    EXPECT_EQ(clock.Sleepers(), 0);
    // The sixth failure from the first address waits for the delay.
    std::optional<console::LoginAnswer> late;
    std::thread t([&] { late = Console(2).Login("admin", "x"); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_FALSE(late.has_value());
    clock.Advance(3000);
    t.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->outcome, console::LoginOutcome::Refused);
    // A minute later the address starts afresh.
    clock.Advance(61000);
    EXPECT_EQ(Console(2).Login("admin", "x").outcome, console::LoginOutcome::Refused);
    EXPECT_EQ(clock.Sleepers(), 0);
}

TEST_F(LoginTest, AConsoleThatLeavesMidReplyDoesNotBlockTheNext) {
    WriteUsers(Users());
    Fixture();
    Start();
    auto s = platform::net::TcpStream::Connect("127.0.0.1", hub_->ConsolePort(), 2000, "127.0.0.4");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteAll(console::EncodeLoginRequest({"admin", "adminpw"})));
    char first = 0;
    s->SetReadTimeout(5000);
    ASSERT_TRUE(s->ReadExact(&first, 1));
    s->Close();
    EXPECT_EQ(Console(2).Login("admin", "adminpw").outcome, console::LoginOutcome::Accepted);
}

}  // namespace
}  // namespace server_test
