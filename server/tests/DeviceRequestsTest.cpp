// The device parameter requests ('y', 'x', '3') against a stand-in for
// PKService that answers, stays silent or answers short, on a virtual clock;
// and the register requests ('c', 'k', 'p', 'o', 'q') on register files made
// here, with the line names' Channels rows in a real database through ODBC.
#include <future>
#include <thread>

#include "platform/tests/OdbcServer.h"
#include "server/DeviceRequests.h"
#include "server/tests/ServerFixture.h"
#include "shared/CommandFile.h"
#include "shared/IdlePatternFile.h"
#include "shared/RegisterFile.h"
#include "shared/SqlServerIni.h"
#include "shared/Text.h"

namespace server_test {
namespace {

using Answer = std::optional<std::string>;
using server::DeviceWaits;

std::string HexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

using Groups = std::array<std::vector<std::pair<std::string, std::vector<std::string>>>, 4>;

std::string Bytes(std::size_t n, int start) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((start + 3 * i) & 0xFF);
    return s;
}

class DeviceParamTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        fs::create_directories(root_ / "PKService");
        WriteUsers(Users());
        Start(clock_);
        ASSERT_EQ(Console(2).Login("setup", "s").outcome, shared::console::LoginOutcome::Accepted);
    }
    std::string Service() const { return (root_ / "PKService").string(); }

    // Runs `request` while a stand-in for PKService looks at its folder
    // whenever the request waits: the first command file it sees is taken
    // (kept in `taken_`, deleted) and `answer` is called with its name.
    Answer Serve(std::function<Answer()> request, std::function<void(const std::string&)> answer) {
        auto reply = std::async(std::launch::async, std::move(request));
        bool seen = false;
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (clock_.Sleepers() == 0) continue;
            if (!seen)
                for (const auto& e : fs::directory_iterator(Service())) {
                    const std::string name = e.path().filename().string();
                    taken_ = {name, Read("../PKService/" + name)};
                    fs::remove(e.path());
                    seen = true;
                    answer(name);
                    break;
                }
            clock_.Advance(DeviceWaits::kPoll);
        }
        return reply.get();
    }
    bool NoCommandFile() const { return fs::is_empty(Service()); }

    platform::VirtualClock clock_;
    std::pair<std::string, std::string> taken_;
};

TEST_F(DeviceParamTest, FamiliesAndUnitBehaviours) {
    enum class Unit { Answers, Silent, Short };
    struct Case {
        const char* what;
        char letter;
        std::string serial;
        Unit unit;
        bool oldSettings, oldMarker;  // an earlier exchange left the settings file / writedone or readdone
        std::string command;          // the command file's bytes
        std::string reply;
    };
    const std::string cmd = Bytes(49, 1), kvo = Bytes(245, 7);
    const std::string block = cmd.substr(15, 26);
    const std::string kvoFile = Bytes(200, 100), k1oFile = Bytes(52, 200);
    const std::string kvoHead = std::string("KVO-\0\x01", 6);
    const std::string seq8 = std::string("\0\1\2\3\4\5\6\7", 8);
    const std::string zeros45(45, '\0');
    const Case cases[] = {
        {"KTS write", 'y', "VARNET_KT1S0001", Unit::Answers, true, false, cmd, std::string("\1\0", 2)},
        {"KTS write, an old file only", 'y', "VARNET_KT1S0001", Unit::Silent, true, false, cmd,
         std::string("\0\0", 2)},
        {"KSS write", 'y', "VARNET_KS1S0001", Unit::Answers, false, false, cmd, std::string("\1\0", 2)},
        {"KM4 write", 'y', "VARNET_KM400001", Unit::Answers, false, false, cmd, std::string("\1\0", 2)},
        {"KVO write", 'y', "VARNET_KVO00001", Unit::Answers, true, false, seq8 + kvo, std::string("\1\0", 2)},
        {"KVO write, answer too short: file deleted", 'y', "VARNET_KVO00001", Unit::Short, true, false,
         seq8 + kvo, std::string("\0\0", 2)},
        {"K1O write", 'y', "VARNET_K1O00001", Unit::Answers, true, true, kvo.substr(0, 45) + std::string(7, '\0'),
         std::string("\1\0", 2)},
        {"K1O write, an old writedone only", 'y', "VARNET_K1O00001", Unit::Silent, true, true,
         kvo.substr(0, 45) + std::string(7, '\0'), std::string("\0\0", 2)},
        {"KSS read", 'x', "VARNET_KS1S0001", Unit::Answers, true, false, "VARNET_KS1S0001",
         "\1" + block + std::string(18, '\0')},
        {"KTS read", 'x', "VARNET_KT1S0001", Unit::Answers, false, false, "VARNET_KT1S0001",
         "\1" + block + std::string(18, '\0')},
        {"KTS read, an old file only", 'x', "VARNET_KT1S0001", Unit::Silent, true, false, "VARNET_KT1S0001",
         zeros45},
        {"K1O read", 'x', "VARNET_K1O00001", Unit::Answers, true, true, "VARNET_K1O00001",
         kvoHead + k1oFile.substr(0, 39)},
        {"K1O read, an old readdone only", 'x', "VARNET_K1O00001", Unit::Silent, true, true, "VARNET_K1O00001",
         zeros45},
        {"KVO read, a short file", 'x', "VARNET_KVO00001", Unit::Short, true, false, "VARNET_KVO00001",
         kvoHead + kvoFile.substr(0, 20) + std::string(19, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(Manager()))
            if (e.path().filename() != "data") fs::remove(e.path());
        const bool k1o = c.serial[8] == '1', kvoUnit = c.serial[8] == 'V';
        const std::string settings = Manager() + "/" + c.serial;
        const std::string marker = c.letter == 'y' ? "writedone" : "readdone";
        if (c.oldSettings) {
            ASSERT_TRUE(platform::WriteFileAtomic(settings, std::string(26, 'o')));
        }
        if (c.oldMarker) {
            ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/" + marker, ""));
        }

        const Answer reply = Serve(
            [&]() -> Answer {
                return c.letter == 'y' ? Console(2).WriteDeviceParams(c.serial, k1o || kvoUnit ? kvo : cmd)
                                       : Console(2).ReadDeviceParams(c.serial);
            },
            [&](const std::string&) {
                // The old marker was gone before the command file came.
                EXPECT_FALSE(platform::FileExists(Manager() + "/" + marker));
                if (c.unit == Unit::Silent) return;
                if (c.unit == Unit::Short) {
                    if (c.letter == 'y')
                        platform::RemoveFile(settings);
                    else
                        platform::WriteFileAtomic(settings, kvoFile.substr(0, 20));
                    return;
                }
                const std::string file =
                    k1o ? k1oFile : kvoUnit ? kvoFile : c.letter == 'y' ? block : "\xEE" + block.substr(1);
                platform::WriteFileAtomic(settings, c.letter == 'x' && !k1o && !kvoUnit ? block : file);
                if (k1o) platform::WriteFileAtomic(Manager() + "/" + marker, "");
            });
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(taken_.first, std::string(c.letter == 'y' ? "stoprec" : "stoprer") + c.serial);
        EXPECT_EQ(HexOf(taken_.second), HexOf(c.command));
        EXPECT_EQ(HexOf(*reply), HexOf(c.reply));
    }
}

TEST_F(DeviceParamTest, RefusedIdsAndTheSearchWriteOnlyWhatTheyShould) {
    // Not a serial (14 characters, a path) or a family without a command:
    // no file, the failure reply at once (the clock never moves).
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/VARNET_KX1S0001", "old"));
    for (const std::string id : {"VARNET_KT1S001", "../../VARNET_KT", "VARNET_KX1S0001"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Console(2).WriteDeviceParams(id, Bytes(49, 1)), std::string("\0\0", 2));
        EXPECT_EQ(Console(2).ReadDeviceParams(id), std::string(45, '\0'));
        EXPECT_TRUE(NoCommandFile());
    }
    EXPECT_EQ(Console(2).SearchDevices(), "");
    EXPECT_EQ(Read("../PKService/stopreaVARNET_K1O00000"), "\x01");
}

TEST_F(DeviceParamTest, WaitsEndAtStop) {
    for (const bool write : {true, false}) {
        Start(clock_);
        ASSERT_EQ(Console(2).Login("setup", "s").outcome, shared::console::LoginOutcome::Accepted);
        auto reply = std::async(std::launch::async, [&] {
            return write ? Console(2).WriteDeviceParams("VARNET_KT1S0001", Bytes(49, 1))
                         : Console(2).ReadDeviceParams("VARNET_K1O00001");
        });
        ASSERT_TRUE(clock_.WaitForSleepers(1));
        hub_->Shutdown();  // the virtual clock never moves: only the stop ends the wait
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(reply.get(), "");
    }
}

// ---- register requests ----

class RegisterRequestTest : public DeviceParamTest {
  protected:
    // `serial` into record `index` of its file (created when missing).
    void Place(shared::RegisterKind kind, int index, const std::string& serial) {
        const shared::RegisterFile f(Manager(), kind);
        f.CreateIfMissing();
        const auto& l = f.Layout();
        std::vector<shared::FieldWrite> fields{shared::FieldWrite::Text(5, serial, 15)};
        for (int k = 0; k < l.lines; ++k) fields.push_back(shared::FieldWrite::Text(l.LineName(k), "old", 16));
        if (kind == shared::RegisterKind::KM)
            for (int k = 0; k < 4; ++k) fields.push_back(shared::FieldWrite::Char(shared::KMRecord::LineFlag(k), '-'));
        ASSERT_TRUE(f.Write(index, fields, shared::Retry::Once()));
    }
    shared::RegisterRecord Record(shared::RegisterKind kind, int index) {
        return *shared::RegisterFile(Manager(), kind).Read(index);
    }
    static std::vector<std::string> Names(int n, const std::string& stem) {
        std::vector<std::string> v;
        for (int k = 0; k < n; ++k) v.push_back(stem + std::to_string(k));
        return v;
    }
};

using shared::RegisterKind;

TEST_F(RegisterRequestTest, LineFlagAndIdlePattern) {
    const std::string km = "VARNET_KM000001", ks = "VARNET_KS000001";
    Place(RegisterKind::KM, 2, km);
    Place(RegisterKind::KM, 7, km);
    Place(RegisterKind::KS, 1, ks);
    Place(RegisterKind::KS, 3, ks);
    struct Flag {
        std::string line, flag;
        std::array<char, 4> expected;  // the first record's four flags afterwards
    };
    const Flag flags[] = {
        {"0", "1", {'-', '-', '-', '-'}}, {"5", "1", {'-', '-', '-', '-'}}, {"x", "1", {'-', '-', '-', '-'}},
        {"2", "1", {'-', '+', '-', '-'}}, {"4", "", {'-', '+', '-', '+'}},  {"2", "T", {'-', '-', '-', '+'}},
    };
    for (const Flag& f : flags) {
        ASSERT_TRUE(Console(2).Request('c', {{km, 30}, {f.line, 2}, {f.flag, 1}}));
        const auto r = Record(RegisterKind::KM, 2);
        EXPECT_EQ((std::array<char, 4>{r.LineFlag(0), r.LineFlag(1), r.LineFlag(2), r.LineFlag(3)}), f.expected)
            << f.line << " " << f.flag;
    }
    EXPECT_EQ(Record(RegisterKind::KM, 7).LineFlag(3), '-');  // only the first record of the unit

    struct Pattern {
        std::string text;
        int first, second;  // in both records afterwards
    };
    const Pattern patterns[] = {{"85 213", 85, 213}, {"300 5", 44, 5}, {"12", 44, 5}, {"a 5", 44, 5},
                                {" 7  9", 7, 9}};
    for (const Pattern& p : patterns)
        for (int index : {1, 3}) {
            ASSERT_TRUE(Console(2).SaveIdlePattern(ks, p.text));
            const auto r = Record(RegisterKind::KS, index);
            EXPECT_EQ(r.IdlePattern1(), p.first) << p.text << " record " << index;
            EXPECT_EQ(r.IdlePattern2(), p.second) << p.text << " record " << index;
        }
}

TEST_F(RegisterRequestTest, DetectIdlePattern) {
    const std::string ks = "VARNET_KS000001";
    Place(RegisterKind::KS, 0, ks);
    Place(RegisterKind::KS, 4, ks);
    const std::string answer = shared::IdlePatternPath(Manager(), ks);
    // An answer left from an earlier measurement never answers this one.
    ASSERT_TRUE(platform::WriteFileAtomic(answer, "\x55\x66"));
    auto detect = [&] { return Console(2).DetectIdlePattern(ks); };
    // The time moves on once per wait the request begins: a sleeper that was
    // woken but has not yet left its sleep is not counted twice.
    int begun = clock_.SleepsBegun();
    auto nextWait = [&] {
        if (clock_.SleepsBegun() == begun || clock_.Sleepers() == 0) return false;
        begun = clock_.SleepsBegun();
        return true;
    };
    auto reply = std::async(std::launch::async, detect);
    std::uint32_t waited = 0;
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        if (nextWait()) {
            clock_.Advance(DeviceWaits::kPatternTry);
            waited += DeviceWaits::kPatternTry;
        }
    EXPECT_EQ(reply.get(), "256256");
    EXPECT_EQ(waited, 9u * DeviceWaits::kPatternTry);  // ten looks, nine waits between them
    for (int index : {0, 4}) EXPECT_EQ(Record(RegisterKind::KS, index).MeasureRequest(), '+');

    // The unit measures during the third wait; a one-byte answer gives "256"
    // for the second value.
    reply = std::async(std::launch::async, detect);
    int waits = 0;
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        if (nextWait()) {
            if (++waits == 3) {
                ASSERT_TRUE(platform::WriteFileAtomic(answer, "\xD5"));
            }
            clock_.Advance(DeviceWaits::kPatternTry);
        }
    EXPECT_EQ(reply.get(), "213256");
    EXPECT_EQ(Console(2).DetectIdlePattern("../" + ks.substr(3)), "256256");  // refused at once
}

TEST_F(RegisterRequestTest, LineNamesReachTheRecordsOfTheirUnits) {
    const std::string kvo = "VARNET_KVO00001", kt = "VARNET_KT000001", ks = "VARNET_KS000001",
                      km = "VARNET_KM000001", kmOther = "VARNET_KM000002";
    Place(RegisterKind::KVO, 3, kvo);
    Place(RegisterKind::KT, 0, kt);
    Place(RegisterKind::KS, 2, ks);
    Place(RegisterKind::KM, 20, km);
    Place(RegisterKind::KM, 24, km);  // a second record of the same unit keeps its names
    std::vector<std::string> kmNames = {"Директор приёмная 1", "abcdefghijklmnopqrst", "", "  x  "};
    Groups groups;
    groups[0] = {{kvo, Names(40, "v")}};
    groups[1] = {{kt, Names(8, "t")}};
    groups[2] = {{ks, Names(30, "s")}};
    groups[3] = {{"VARNET_KM000009", Names(4, "none")}, {km, kmNames}, {kmOther, Names(4, "o")}};
    const auto answer = Console(2).SaveLineNames(groups);
    ASSERT_TRUE(answer);
    auto name = [&](RegisterKind kind, int index, int k) { return Record(kind, index).LineName(k); };
    EXPECT_EQ(name(RegisterKind::KVO, 3, 39), shared::PadText("v39", 16));
    EXPECT_EQ(name(RegisterKind::KT, 0, 7), shared::PadText("t7", 16));
    EXPECT_EQ(name(RegisterKind::KS, 2, 29), shared::PadText("s29", 16));
    // Cut at 16 cp1251 bytes, blank-padded; a blank name is 16 blanks.
    EXPECT_EQ(name(RegisterKind::KM, 20, 0), shared::Utf8ToCp1251("Директор приёмна"));
    EXPECT_EQ(name(RegisterKind::KM, 20, 1), "abcdefghijklmnop");
    EXPECT_EQ(name(RegisterKind::KM, 20, 2), std::string(16, ' '));
    EXPECT_EQ(name(RegisterKind::KM, 20, 3), shared::PadText("x", 16));
    EXPECT_EQ(name(RegisterKind::KM, 24, 0), shared::PadText("old", 16));

    // A count beyond the file's records ends the request before anything is written.
    Groups tooMany;
    tooMany[0].assign(6, {kvo, Names(40, "w")});
    tooMany[1] = {{kt, Names(8, "new")}};
    ASSERT_TRUE(Console(2).SaveLineNames(tooMany));
    EXPECT_EQ(name(RegisterKind::KT, 0, 0), shared::PadText("t0", 16));
}

TEST_F(RegisterRequestTest, DeleteDeviceFreesTheFirstRecordOfItsUnit) {
    struct Case {
        RegisterKind kind;
        int index;
        std::string serial;
        bool namesKept;
    };
    const Case cases[] = {{RegisterKind::KVO, 4, "VARNET_K1O00001", true},
                          {RegisterKind::KVO, 1, "VARNET_KVO00001", true},
                          {RegisterKind::KM, 20, "VARNET_KM000001", false},
                          {RegisterKind::KT, 24, "VARNET_KT000001", false},
                          {RegisterKind::KS, 3, "VARNET_KS000001", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Place(c.kind, c.index, c.serial);
        Place(c.kind, 0, "VARNET_XX000000");
        ASSERT_TRUE(Console(2).DeleteDevice(c.serial));
        const auto r = Record(c.kind, c.index);
        EXPECT_TRUE(r.Free());
        for (int k = 0; k < shared::LayoutOf(c.kind).lines; ++k)
            EXPECT_EQ(r.LineName(k), c.namesKept ? shared::PadText("old", 16) : std::string(16, ' ')) << k;
        EXPECT_EQ(Record(c.kind, 0).TrimmedSerial(), "VARNET_XX000000");
    }
}

TEST_F(RegisterRequestTest, LineNamesGetOneChannelsRowEachThroughARealDriver) {
    std::string whyNot;
    auto pg = testsupport::PgServer::Start(&whyNot);
    if (!pg) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(pg->Psql("postgres", "CREATE DATABASE \"Vocarch\""));
    ASSERT_TRUE(pg->Psql("postgres", "CREATE ROLE names LOGIN PASSWORD 'n;m}'"));
    ASSERT_TRUE(pg->Psql("Vocarch",
                         "CREATE SCHEMA dbo;"
                         "CREATE TABLE dbo.Channels (IDC serial, Name varchar(64));"
                         "GRANT ALL ON SCHEMA dbo TO names;"
                         "GRANT ALL ON ALL TABLES IN SCHEMA dbo TO names;"
                         "GRANT ALL ON ALL SEQUENCES IN SCHEMA dbo TO names;"
                         "INSERT INTO dbo.Channels (Name) VALUES ('Есть');"));
    registry_ += "sqldriver=" + pg->Driver() + "\r\n";
    auto restart = [&](const std::string& server) {
        hub_.reset();
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/sql server.ini",
                                              shared::FormatSqlServerIni({server, false, "names", "n;m}"})));
        Start(clock_);
        ASSERT_EQ(Console(2).Login("setup", "s").outcome, shared::console::LoginOutcome::Accepted);
    };
    const std::string km = "VARNET_KM000001";
    Place(RegisterKind::KM, 0, km);
    std::string rows;

    // No server named: the names reach the register only.
    restart("");
    Groups only;
    only[3] = {{km, {"Только", "", "", ""}}};
    ASSERT_TRUE(Console(2).SaveLineNames(only));
    EXPECT_EQ(Record(RegisterKind::KM, 0).LineName(0), shared::Utf8ToCp1251("Только") + std::string(10, ' '));
    ASSERT_TRUE(pg->Psql("Vocarch", "SELECT Name FROM dbo.Channels", &rows));
    EXPECT_EQ(rows, "Есть\n");

    restart(pg->SocketFolder());
    // Names also of devices without a record go to the database; a blank
    // one does not; a twice-sent name and one already there give no new row.
    Groups groups;
    groups[3] = {{km, {"Склад", "Есть", "", "Склад"}}, {"VARNET_KM000009", {"O'Neil", "", "", ""}}};
    ASSERT_TRUE(Console(2).SaveLineNames(groups));
    ASSERT_TRUE(pg->Psql("Vocarch", "SELECT IDC, Name FROM dbo.Channels ORDER BY IDC", &rows));
    EXPECT_EQ(rows, "1|Есть\n2|Склад\n3|O'Neil\n");
    EXPECT_EQ(Record(RegisterKind::KM, 0).LineName(1), shared::Utf8ToCp1251("Есть") + std::string(12, ' '));
}

}  // namespace
}  // namespace server_test
