// The watcher of PKHttp's own folder: number and ring notes, VoIP call
// notes and CTI event files in, pushes to the consoles out, blinking on a
// virtual clock.
#include <sys/stat.h>

#include "platform/tests/Wait.h"
#include "server/tests/ServerFixture.h"
#include "shared/CtiEventFile.h"
#include "shared/IpCallNote.h"
#include "shared/NumberNoteFile.h"
#include "sim/PushReceiver.h"

namespace server_test {
namespace {

namespace console = shared::console;
using shared::NumberNoteKind;
using testing_support::Eventually;

constexpr const char* kUnit = "VARNET_KM400001";

class IpNumberThTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        fs::create_directories(root_ / "PKHttpServer");
        std::string error;
        ASSERT_TRUE(receiver_.Start("127.0.0.2", 0, sim::PushReceiver::Mode::Normal, &error)) << error;
        registry_ += "pushport=" + std::to_string(receiver_.Port()) + "\r\npushconnecttimeoutms=1000\r\n";
    }
    void TearDown() override {
        hub_.reset();
        receiver_.Stop();
        ServerTest::TearDown();
    }
    void StartWith(int numberSource) {
        auto users = Users();
        users.numberSource = numberSource;
        WriteUsers(users);
        Start(clock_);
        hub_->RegisterConsole("127.0.0.2", "admin");
    }
    std::string Folder() const { return Root() + "PKHttpServer/"; }
    void Note(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(platform::WriteFileAtomic(Folder() + name, bytes));
    }
    bool Gone(const std::string& name) {
        return Eventually([&] { return !platform::FileExists(Folder() + name); });
    }
    // The pushes so far as "letter:body" with the body's fields trimmed.
    std::vector<std::string> Pushes() {
        std::vector<std::string> out;
        for (const auto& p : receiver_.Received()) out.push_back(std::string(1, p.letter) + ":" + p.body);
        return out;
    }
    bool WaitPushes(std::size_t n) {
        return receiver_.WaitUntil([&](const auto& r) { return r.size() >= n; }, 10000);
    }
    // Moves the clock on in small steps until `n` pushes have arrived.
    bool AdvanceUntil(std::size_t n) {
        for (int i = 0; i < 100; ++i) {
            if (receiver_.WaitUntil([&](const auto& r) { return r.size() >= n; }, 30)) return true;
            clock_.Advance(100);
        }
        return false;
    }
    static std::string F(const std::string& text, std::size_t width) { return shared::TextToField(text, width); }

    platform::VirtualClock clock_;
    sim::PushReceiver receiver_;
};

TEST_F(IpNumberThTest, NumberAndRingNotesPushWhileTheSourceIsNone) {
    StartWith(0);
    Note(shared::NumberNoteName(NumberNoteKind::Number, kUnit, '2', 0), shared::EncodeNumberNote("i8123"));
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0], "k:" + F(kUnit, 30) + F("2", 2) + F("8123", 40) + F("", 30) + F("1", 2));

    // Ringing on channel 1: 'b' at once, 'd' "0" a second later, and on.
    Note(shared::NumberNoteName(NumberNoteKind::Ring, kUnit, '1', 0), shared::EncodeSignalNote());
    ASSERT_TRUE(WaitPushes(2));
    EXPECT_EQ(Pushes()[1], "b:" + F(kUnit, 30) + F("2", 2));
    // A second ring start while it rings adds no blinker.
    Note(shared::NumberNoteName(NumberNoteKind::Ring, kUnit, '1', 1), shared::EncodeSignalNote());
    ASSERT_TRUE(Gone(shared::NumberNoteName(NumberNoteKind::Ring, kUnit, '1', 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Pushes().size(), 2u);
    const std::uint32_t before = clock_.TickMs();
    ASSERT_TRUE(AdvanceUntil(3));
    EXPECT_GE(clock_.TickMs() - before, 900u);
    EXPECT_EQ(Pushes()[2], "d:" + F("0", 2) + F(kUnit, 30) + F("2", 2));
    ASSERT_TRUE(AdvanceUntil(4));
    EXPECT_EQ(Pushes()[3], "b:" + F(kUnit, 30) + F("2", 2));

    // The ring ends: 'd' "1", and the blinker stops at its next step.
    Note(shared::NumberNoteName(NumberNoteKind::RingOver, kUnit, '1', 0), shared::EncodeSignalNote());
    ASSERT_TRUE(WaitPushes(5));
    EXPECT_EQ(Pushes()[4], "d:" + F("1", 2) + F(kUnit, 30) + F("2", 2));
    clock_.Advance(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Pushes().size(), 5u);
    EXPECT_TRUE(fs::is_empty(root_ / "PKHttpServer"));
}

TEST_F(IpNumberThTest, OtherSourcesDeleteTheNotesAndPushNothing) {
    StartWith(2);
    const std::string names[] = {shared::NumberNoteName(NumberNoteKind::Number, kUnit, '2', 0),
                                 shared::NumberNoteName(NumberNoteKind::Ring, kUnit, '0', 0),
                                 shared::NumberNoteName(NumberNoteKind::RingOver, kUnit, '0', 0)};
    Note(names[0], shared::EncodeNumberNote("o555"));
    Note(names[1], shared::EncodeSignalNote());
    Note(names[2], shared::EncodeSignalNote());
    for (const auto& n : names) EXPECT_TRUE(Gone(n)) << n;
    // A VoIP call note pushes whatever the source is.
    shared::IpCallNote ip{"05.03.2024 08:00:00", "VARNET_KVO00001", 3, "8123", "Иванов", true};
    Note(shared::IpCallNoteName(1), ip.Make());
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0], "k:" + F("VARNET_KVO00001", 30) + F("03", 2) + F("Иванов", 40) + F("8123", 30) + F("1", 2));
    EXPECT_EQ(Pushes().size(), 1u);
}

TEST_F(IpNumberThTest, OddIpNotesAreDeletedUnpushedOrLeftAlone) {
    StartWith(0);
    shared::IpCallNote ip{"05.03.2024 08:00:00", "VARNET_KVO00001", 3, "8123", "", false};
    const std::string shortNote = shared::IpCallNoteName(2);
    Note(shortNote, ip.Make().substr(0, 106));
    ASSERT_TRUE(::mkfifo((Folder() + shared::IpCallNoteName(3)).c_str(), 0600) == 0);
    Note("ipXYZ1234567", ip.Make());
    ASSERT_TRUE(Gone(shortNote));
    // A good note afterwards shows the watch went on past the odd ones.
    Note(shared::IpCallNoteName(4), ip.Make());
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes().size(), 1u);
    EXPECT_TRUE(platform::FileExists(Folder() + "ipXYZ1234567"));
    EXPECT_TRUE(fs::is_fifo(Folder() + shared::IpCallNoteName(3)));
}

TEST_F(IpNumberThTest, CtiEventsFillTheLineTableAndPushWhileCtiRuns) {
    StartWith(0);
    // Not running: event files stay.
    Note(shared::MakeCtiEventName(shared::CtiEventKind::Call, 1), shared::EncodeCtiEvent({"CO12", "7", "8123", ""}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(platform::FileExists(Folder() + shared::MakeCtiEventName(shared::CtiEventKind::Call, 1)));

    hub_->Cti().Start();
    platform::RemoveFile(Folder() + shared::MakeCtiEventName(shared::CtiEventKind::Call, 1));
    Note(shared::MakeCtiEventName(shared::CtiEventKind::Call, 2), shared::EncodeCtiEvent({"CO12", "7", "8123", ""}));
    Note(shared::MakeCtiEventName(shared::CtiEventKind::State, 3), shared::EncodeCtiEvent({"x", "", "", ""}));
    Note(shared::MakeCtiEventName(shared::CtiEventKind::Call, 4), shared::EncodeCtiEvent({"EXT101", "7", "8123", "101"}));
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0], "c:" + F("12", 30) + F("8123", 40) + F("101", 40) + F("1", 2));
    ASSERT_EQ(hub_->CtiLines().size(), 1u);
    EXPECT_EQ(hub_->CtiLines()[0].line, "CO12");
    Note(shared::MakeCtiEventName(shared::CtiEventKind::Del, 5), shared::EncodeCtiEvent({"CO12", "7", "", ""}));
    EXPECT_TRUE(Eventually([&] { return hub_->CtiLines().empty(); }));
    EXPECT_TRUE(fs::is_empty(root_ / "PKHttpServer"));
}

}  // namespace
}  // namespace server_test
