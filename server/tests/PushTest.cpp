// Pushes to the consoles: the device list of the register files, the
// manager-folder and TempData watchers, the per-console senders with their
// back-off, and live listening.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/Net.h"
#include "platform/tests/Wait.h"
#include "server/DataThread.h"
#include "server/LiveListening.h"
#include "server/PushSenders.h"
#include "server/ThreadScan.h"
#include "server/tests/ServerFixture.h"
#include "shared/PlayNotice.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "shared/WavHeader.h"
#include "sim/PushReceiver.h"

namespace server_test {
namespace {

namespace console = shared::console;
using Mode = sim::PushReceiver::Mode;
using testing_support::Eventually;

// Register-file records made by hand: kind, slot, serial (15 bytes as
// stored), on-line mark, quality, sync mark.
struct Unit {
    shared::RegisterKind kind;
    int slot;
    std::string serial;
    char mark = '+';
    std::uint8_t quality = 100;
    char sync = '-';
};

void WriteUnits(const std::string& folder, const std::vector<Unit>& units, bool createAll = true) {
    using shared::RegisterKind;
    if (createAll)
        for (auto k : {RegisterKind::KS, RegisterKind::KM, RegisterKind::KT, RegisterKind::KVO})
            shared::RegisterFile(folder, k).CreateIfMissing();
    for (const auto& u : units) {
        const shared::RegisterFile file(folder, u.kind);
        file.CreateIfMissing();
        std::vector<shared::FieldWrite> fields{shared::FieldWrite::Char(3, u.mark),
                                               {5, std::vector<std::uint8_t>(u.serial.begin(), u.serial.end())}};
        if (u.kind != RegisterKind::KVO) fields.push_back(shared::FieldWrite::Byte(file.Layout().linkQuality, u.quality));
        if (u.kind == RegisterKind::KS) fields.push_back(shared::FieldWrite::Char(shared::KSRecord::kSyncMark, u.sync));
        ASSERT_TRUE(file.Write(u.slot, fields, shared::Retry::Once()));
    }
}

TEST(DeviceStatesTest, RegisterFilesGiveTheDeviceList) {
    const std::string dir = ::testing::TempDir() + "pkstates-" + std::to_string(::getpid());
    using shared::RegisterKind;
    struct Case {
        const char* what;
        std::vector<Unit> units;
        std::optional<std::string> wire;  // the push's bytes after the letter; nullopt: no push
    };
    auto count = [](int n) { return shared::TextToField(std::to_string(n), 10); };
    auto f = [](const std::string& t, std::size_t w) { return shared::TextToField(t, w); };
    const std::string none = count(0);
    const std::vector<Case> cases = {
        {"no device anywhere", {}, std::nullopt},
        {"only a blank serial", {{RegisterKind::KS, 1, std::string(15, ' ')}}, std::nullopt},
        {"only a KVO unit: three empty groups first",
         {{RegisterKind::KVO, 0, "VARNET_KVO00001", '-'}},
         none + none + none + count(1) + f("VARNET_KVO00001", 16) + "0"},
        {"serial untrimmed, quality, KS sync mark, slots in order, blank slot skipped",
         {{RegisterKind::KS, 0, "VARNET_KS0001  ", '+', 100, '+'},
          {RegisterKind::KS, 1, std::string(15, ' ')},
          {RegisterKind::KS, 2, "VARNET_KSS00002", '-', 7, '-'},
          {RegisterKind::KT, 3, "VARNET_KT100005", '+', 255}},
         count(1) + f("VARNET_KT100005", 16) + "1" + f("255", 3) + none + count(2) + f("VARNET_KS0001  ", 16) + "1" +
             f("100", 3) + "+" + f("VARNET_KSS00002", 16) + "0" + f("7", 3) + "-" + none},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        WriteUnits(dir, c.units, c.what != std::string("no device anywhere"));
        const auto states = server::ReadDeviceStates(dir);
        ASSERT_EQ(states.has_value(), c.wire.has_value()) << c.what;
        if (c.wire) EXPECT_EQ(console::EncodeDeviceStates(*states), "h" + std::string(1, '\0') + *c.wire) << c.what;
    }
    std::filesystem::remove_all(dir);
}

// A hub with consoles at 127.0.0.<n> on one push port.
class PushTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::filesystem::create_directories(root_ / "PKManager" / "TempData");
    }
    void TearDown() override {
        hub_.reset();
        receivers_.clear();
        ServerTest::TearDown();
    }
    // Receivers for `modes` at 127.0.0.2, .3, ... sharing one port.
    void Consoles(const std::vector<Mode>& modes) {
        for (std::size_t i = 0; i < modes.size(); ++i) {
            auto r = std::make_unique<sim::PushReceiver>();
            std::string error;
            ASSERT_TRUE(r->Start(Address(i), pushPort_, modes[i], &error)) << error;
            pushPort_ = r->Port();
            receivers_.push_back(std::move(r));
        }
        registry_ += "pushport=" + std::to_string(pushPort_) + "\r\npushconnecttimeoutms=1000\r\n" +
                     "pushacktimeoutms=1000\r\npushsendtimeoutms=1000\r\n";
    }
    static std::string Address(std::size_t i) { return "127.0.0." + std::to_string(i + 2); }
    std::string Letters(std::size_t i) {
        std::string out;
        for (const auto& p : receivers_[i]->Received()) out += p.letter;
        return out;
    }
    std::string Temp() const { return Manager() + "/TempData/"; }

    std::uint16_t pushPort_ = 0;
    std::vector<std::unique_ptr<sim::PushReceiver>> receivers_;
};

TEST_F(PushTest, ManagerFolderWritesPushStatesAndParameters) {
    WriteUsers(Users());
    Consoles({Mode::Normal});
    WriteUnits(Manager(), {{shared::RegisterKind::KM, 0, "VARNET_KM400001"}});
    Start();
    hub_->RegisterConsole(Address(0), "admin");
    // A register write: the device list.
    WriteUnits(Manager(), {{shared::RegisterKind::KM, 0, "VARNET_KM400001", '+', 42}});
    ASSERT_TRUE(receivers_[0]->WaitFor(1, 10000));
    auto got = receivers_[0]->Received();
    ASSERT_EQ(got[0].letter, 'h');
    EXPECT_TRUE(got[0].acknowledged);
    const auto states = console::DecodeDeviceStates(got[0].body);
    ASSERT_TRUE(states);
    ASSERT_EQ(states->km.size(), 1u);
    EXPECT_EQ(states->km[0].quality, 42);

    // Files of 15 characters that are not a registered serial push nothing;
    // the settings file of the registered unit pushes its parameters.
    std::string block(26, '\0');
    block[0] = 10, block[3] = 7, block[20] = 2;
    for (const char* name : {"PKManager.log.1", "VARNET_KM4000/1", "VARNET_KX400001", "VARNET_KM400009"})
        platform::WriteFileAtomic(Manager() + "/" + name, block);
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/VARNET_KM400001", block));
    ASSERT_TRUE(receivers_[0]->WaitFor(2, 10000));
    got = receivers_[0]->Received();
    ASSERT_EQ(got[1].letter, 'z');
    const auto params = console::DecodeDeviceParams(got[1].body);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->unit.deviceId, "VARNET_KM400001");
    EXPECT_EQ(params->unit.net.deviceIp, "10.0.0.7");
    EXPECT_EQ(params->unit.net.transferMode, 2);

    // A burst of register writes is one device list.
    for (int q = 1; q <= 5; ++q) WriteUnits(Manager(), {{shared::RegisterKind::KM, 0, "VARNET_KM400001", '+', static_cast<std::uint8_t>(q)}}, false);
    ASSERT_TRUE(receivers_[0]->WaitFor(3, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    got = receivers_[0]->Received();
    EXPECT_EQ(Letters(0), "hzh");
    EXPECT_EQ(console::DecodeDeviceStates(got.back().body)->km[0].quality, 5);
}

// The TempData road seen by three consoles: the administrator, a user
// allowed 101-103 and a user with an empty list.
TEST_F(PushTest, TempDataEventsPushToTheConsolesThatMaySee) {
    shared::UserSettings users = Users();
    users.users = {{"admin", "a", "", "", true, true, true, true},
                   {"u101", "u", "101-103", "", true, false, false, false},
                   {"uall", "u", "", "", true, false, false, false}};
    WriteUsers(users);
    Consoles({Mode::Normal, Mode::Normal, Mode::Normal});
    // Before the start: a running recording (an active line, no push), a
    // finished one and a segment (neither), a file named "pending".
    shared::RecordingFileName running{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "21"};
    for (char state : {'3', '0', '1'}) {
        auto n = running;
        n.state = state;
        n.channel = state == '3' ? "21" : "22";
        ASSERT_TRUE(platform::WriteFileAtomic(Temp() + n.Make(), "RIFF"));
    }
    ASSERT_TRUE(platform::WriteFileAtomic(Temp() + "pending", "x"));
    Start();
    ASSERT_TRUE(Eventually([&] { return hub_->ActiveLines().size() == 1; }));
    EXPECT_EQ(hub_->ActiveLines()[0].device, "VARNET_KT100005");
    EXPECT_EQ(hub_->ActiveLines()[0].channel, 21);
    for (int i = 0; i < 3; ++i) hub_->RegisterConsole(Address(i), users.users[i].name);
    {
        std::lock_guard lock(hub_->RingLock());
        hub_->RingingLinesLocked().push_back({"VARNET_KM400001", 1, true});
        hub_->RingingLinesLocked().push_back({"VARNET_KM400001", 2, true});
    }

    // A ringing KM line 2 starts recording, and ends.
    shared::RecordingFileName km{'3', {2024, 3, 5, 10, 1, 0}, "VARNET_KM400001", "2"};
    const int fd = ::open((Temp() + km.Make()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(Eventually([&] { return hub_->ActiveLines().size() == 2; }));
    {
        std::lock_guard lock(hub_->RingLock());
        ASSERT_EQ(hub_->RingingLinesLocked().size(), 1u);
        EXPECT_EQ(hub_->RingingLinesLocked()[0].channel, 2);
    }
    auto finished = km;
    finished.state = '0';
    std::filesystem::rename(Temp() + km.Make(), Temp() + finished.Make());
    ASSERT_TRUE(Eventually([&] { return hub_->ActiveLines().size() == 1; }));

    // Notices with the extensions 102, 104 and none, put in place by a
    // rename (as the archive manager does) or closed after writing.
    auto notice = [&](int slot, const std::string& ext, bool rename) {
        shared::PlayNotice n{"VARNET_KM400001", "2 ", "Линия 2", "05.03.2024 10 01 00", "00 00 07",
                             shared::BuildRecordTail("5551234", ext, "777")};
        const std::string path = Temp() + shared::PlayNoticeName(slot);
        if (rename) {
            ASSERT_TRUE(platform::WriteFileAtomic(path, n.Make()));
        } else {
            const int f = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(f, 0);
            const std::string b = n.Make();
            ASSERT_EQ(::write(f, b.data(), b.size()), static_cast<ssize_t>(b.size()));
            ::close(f);
        }
        ASSERT_TRUE(Eventually([&] { return !platform::FileExists(path); })) << path;
    };
    notice(1, "102", true);
    notice(2, "104", false);
    notice(3, "", true);
    // Each console has its share, in order.
    ASSERT_TRUE(receivers_[0]->WaitFor(5, 10000));
    ASSERT_TRUE(receivers_[1]->WaitFor(3, 10000));
    ASSERT_TRUE(receivers_[2]->WaitFor(5, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Letters(0), "bdaaa");
    EXPECT_EQ(Letters(1), "bda");
    EXPECT_EQ(Letters(2), "bdaaa");
    const auto got = receivers_[1]->Received();
    EXPECT_EQ(console::DecodeLineActive(got[0].body), (console::LineActive{"VARNET_KM400001", "2"}));
    EXPECT_EQ(console::DecodeLineIdle(got[1].body), (console::LineIdle{"1", "VARNET_KM400001", "2"}));
    EXPECT_EQ(console::DecodeNewRecord(got[2].body),
              (console::NewRecord{"VARNET_KM400001", "2", "Линия 2", "05.03.2024 10 01 00", "00 00 07", "5551234",
                                  "102", "777", "0"}));
    EXPECT_TRUE(platform::FileExists(Temp() + "pending"));
    EXPECT_TRUE(platform::FileExists(Temp() + finished.Make()));

    // A notice already gone is tried for about two seconds and dropped.
    server::ThreadScan scan(*hub_, nullptr);
    scan.HandleTempDataChange({platform::DirChangeKind::RenamedTo, "play5"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Letters(0), "bdaaa");
}

// TempData missing at the start is watched once it is there; a listing after
// lost changes pushes 'd' for lines whose recording is gone and 'b' for new
// ones.
TEST_F(PushTest, UnwatchableFolderIsRetriedAndLostChangesReconciled) {
    WriteUsers(Users());
    std::filesystem::remove_all(root_ / "PKManager" / "TempData");
    Consoles({Mode::Normal});
    registry_ += "watchretryms=50\r\n";
    Start();
    hub_->RegisterConsole(Address(0), "admin");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directories(root_ / "PKManager" / "TempData");
    const shared::RecordingFileName a{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "11"};
    const shared::RecordingFileName b{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "12"};
    // Once the watch is up, a new recording is seen.
    ASSERT_TRUE(Eventually(
        [&] {
            std::filesystem::remove(Temp() + a.Make());
            const int fd = ::open((Temp() + a.Make()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ::close(fd);
            return receivers_[0]->WaitFor(1, 200);
        },
        10000, 50));
    ASSERT_TRUE(Eventually([&] { return hub_->ActiveLines().size() == 1; }));
    // Line 12 starts; then changes are lost: line 11's recording goes and
    // line 12's start is forgotten.
    const int fd = ::open((Temp() + b.Make()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_TRUE(Eventually([&] { return hub_->ActiveLines().size() == 2; }));
    std::filesystem::remove(Temp() + a.Make());
    hub_->RemoveActiveLine({"VARNET_KT100005", 12});
    ASSERT_TRUE(receivers_[0]->WaitUntil([](const auto& got) { return !got.empty() && got.back().body.find("12") != std::string::npos; }, 5000));
    const std::size_t mark = receivers_[0]->Received().size();
    server::ThreadScan scan(*hub_, nullptr);
    scan.ListTempData(true);
    ASSERT_TRUE(receivers_[0]->WaitFor(mark + 2, 5000));
    const auto got = receivers_[0]->Received();
    EXPECT_EQ(console::DecodeLineIdle(got[mark].body), (console::LineIdle{"1", "VARNET_KT100005", "11"}));
    EXPECT_EQ(console::DecodeLineActive(got[mark + 1].body), (console::LineActive{"VARNET_KT100005", "12"}));
    ASSERT_EQ(hub_->ActiveLines().size(), 1u);
    EXPECT_EQ(hub_->ActiveLines()[0].channel, 12);
}

TEST(RecordVisibility, FirstUserEmptyListOrACommonExtension) {
    const std::vector<shared::UserData> users = {{"admin", "", "101", "", true, false, false, false},
                                                 {"u", "", "101-103", "", true, false, false, false},
                                                 {"all", "", "", "", true, false, false, false}};
    struct Case {
        const char* user;
        const char* extensions;
        bool sees;
    };
    const Case cases[] = {{"admin", "999", true}, {"admin", "", true},  {"all", "104", true},
                          {"all", "", true},      {"u", "102", true},   {"u", " 104,102 ", true},
                          {"u", "104", false},    {"u", "", false},     {"nobody", "102", false}};
    for (const auto& c : cases)
        EXPECT_EQ(server::MaySeeRecord(users, c.user, c.extensions), c.sees) << c.user << " " << c.extensions;
}

// Ten consoles, one refusing, one never answering, one black-holed: the
// healthy ones get every push in order without waiting for the dead ones,
// the dead ones back off, and a login resets that.
TEST_F(PushTest, FanOutIsNotHeldUpByDeadConsoles) {
    WriteUsers(Users());
    std::vector<Mode> modes(10, Mode::Normal);
    modes[3] = Mode::Refused;
    modes[5] = Mode::Silent;
    modes[8] = Mode::BlackHole;
    Consoles(modes);
    WriteUnits(Manager(), {{shared::RegisterKind::KT, 0, "VARNET_KT100005"}});
    platform::VirtualClock clock;  // the back-off ends only when the test says so
    Start(clock);
    for (std::size_t i = 0; i < modes.size(); ++i) hub_->RegisterConsole(Address(i), "admin");
    auto healthy = [&](std::size_t n) {
        for (std::size_t i = 0; i < modes.size(); ++i)
            if (modes[i] == Mode::Normal && receivers_[i]->Received().size() < n) return false;
        return true;
    };
    // Twenty register writes. Served one console after another, each would
    // cost the dead consoles' time-outs (2 s a write, 40 s in all); the
    // healthy consoles have them all well before.
    for (int q = 1; q <= 20; ++q) {
        WriteUnits(Manager(), {{shared::RegisterKind::KT, 0, "VARNET_KT100005", '+', static_cast<std::uint8_t>(q)}}, false);
        ASSERT_TRUE(Eventually([&] { return healthy(static_cast<std::size_t>(q)); }, 15000)) << q;
    }
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] != Mode::Normal) continue;
        const auto got = receivers_[i]->Received();
        ASSERT_EQ(got.size(), 20u) << i;
        for (int q = 1; q <= 20; ++q) EXPECT_EQ(console::DecodeDeviceStates(got[q - 1].body)->kt[0].quality, q);
    }
    for (std::size_t dead : {3u, 5u, 8u})
        EXPECT_TRUE(Eventually([&] { return hub_->Pushes().Stats(Address(dead)).backingOff; })) << dead;
    const int knocks = receivers_[8]->Accepted();
    EXPECT_LE(knocks, 4);
    // A login from the black-holed address: its sender tries again.
    hub_->RegisterConsole(Address(8), "admin");
    EXPECT_FALSE(hub_->Pushes().Stats(Address(8)).backingOff);
    WriteUnits(Manager(), {{shared::RegisterKind::KT, 0, "VARNET_KT100005", '+', 99}}, false);
    EXPECT_TRUE(Eventually([&] { return receivers_[8]->Accepted() > knocks; }));
}

TEST(PushSendersTest, BackOffDoublesUpToItsLimitAndDropsTheQueue) {
    platform::net::TcpListener l;
    ASSERT_TRUE(l.Listen("127.0.0.1", 0));
    const std::uint16_t port = l.Port();
    l.Close();  // nothing listens: every connect is refused
    platform::VirtualClock clock;
    server::PushSenders senders(clock);
    server::PushSenderSettings s;
    s.port = port;
    s.backoffFirstMs = 5000;
    s.backoffMaxMs = 12000;
    senders.Configure(s);
    const std::vector<shared::ConsoleEntry> consoles{{"127.0.0.1", "admin"}};
    auto pass = [&] { senders.Pass([&] { return consoles; }, server::MakePush("b")); };
    auto stats = [&] { return senders.Stats("127.0.0.1"); };
    for (int i = 0; i < 3; ++i) pass();
    ASSERT_TRUE(Eventually([&] { return stats().backingOff; }));
    EXPECT_EQ(stats().failed, 3u);
    pass();  // dropped while backing off
    EXPECT_EQ(stats().dropped, 1u);
    // Each further failure doubles the pause: 5 s, 10 s, then the 12 s limit.
    for (std::uint32_t pause : {5000u, 10000u, 12000u}) {
        clock.Advance(pause - 1);
        EXPECT_TRUE(stats().backingOff) << pause;
        clock.Advance(1);
        EXPECT_FALSE(stats().backingOff) << pause;
        const auto failed = stats().failed;
        pass();
        ASSERT_TRUE(Eventually([&] { return stats().failed == failed + 1 && stats().backingOff; })) << pause;
    }
    clock.Advance(11999);
    EXPECT_TRUE(stats().backingOff);
    senders.LoggedIn("127.0.0.1");
    EXPECT_FALSE(stats().backingOff);
}

}  // namespace
}  // namespace server_test
