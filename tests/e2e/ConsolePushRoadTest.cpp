// The road of a call as the consoles see it: the unit simulator plays a KT
// call on line 11, PKService records it, PKManager files it, and PKHttp
// (started by PKService) pushes the line's start and end to every
// logged-in console, the new record only to the consoles whose user may see
// it, and the call's audio to a console that listens to the line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/IndexDb.h"
#include "platform/Net.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/ArchiveLayout.h"
#include "shared/ConsoleProtocol.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConsoleClient.h"
#include "sim/PushReceiver.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"

namespace fs = std::filesystem;
namespace console = shared::console;
using testing_support::Eventually;

namespace {

class ConsolePushRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pkpushroad-" + tag);
        fs::remove_all(root_);
        for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService"}) fs::create_directories(root_ / d);
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
        fs::copy_file(PK_MANAGER, root_ / "PKManager/PKManager");
        fs::copy_file(PK_HTTP, root_ / "PKHttpServer/PKHttp");
        fs::copy_file(PK_LANGUAGE_DB, root_ / "PKManager/Language.db");
        ASSERT_TRUE(e2e::RegisterKtUnit(Manager()));
        e2e::RoadOptions o;
        o.archiveRoot = (root_ / "archive").string();
        o.databaseFolder = Manager();
        o.minDuration = 1;
        o.convert = false;  // the archive holds the recorded bytes
        fs::create_directories(o.archiveRoot);
        auto settings = e2e::RoadSettings(o);
        settings.users.push_back({"оператор", "op", "999", "", true, false, false, false});
        const auto bytes = shared::EncodeUserSettings(settings, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end()), 0600));
        archive_ = o.archiveRoot;

        for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
            auto r = std::make_unique<sim::PushReceiver>();
            std::string error;
            ASSERT_TRUE(r->Start(address, pushPort_, sim::PushReceiver::Mode::Normal, &error)) << error;
            pushPort_ = r->Port();
            receivers_.push_back(std::move(r));
        }
        port_ = e2e::FreePort();
        ASSERT_TRUE(platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                              "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=" + std::to_string(port_) +
                                                  "\r\npushport=" + std::to_string(pushPort_) + "\r\n"));
        units_ = std::make_unique<sim::UnitServer>((fs::temp_directory_path() / ("pkpushsim-" + tag)).string());
        std::string error;
        ASSERT_TRUE(units_->Start(&error)) << error;
        sim::UnitSpec unit;
        unit.serial = e2e::kKtSerial;
        unit.family = "kt";
        unit.rate = 192000;
        ASSERT_TRUE(units_->AddUnit(unit));
    }
    void TearDown() override {
        if (listening_.joinable()) {
            Console("127.0.0.2").StopListening();
            listening_.join();
        }
        platform::EndProcess(service_, 10000);
        receivers_.clear();
        units_->Stop();
        fs::remove_all(units_->Folder());
        fs::remove_all(root_);
    }
    std::string Manager() const { return (root_ / "PKManager").string(); }
    sim::ConsoleClient Console(const std::string& local) const { return sim::ConsoleClient("127.0.0.1", port_, local, 5000); }

    void StartService() {
        ASSERT_TRUE(units_->Plug(e2e::kKtSerial));
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        ::setenv("PHONARK_USB", ("sim:" + units_->Folder()).c_str(), 1);
        std::string error;
        service_ = platform::Spawn((root_ / "PKService/PKService").string(), {}, &error);
        ::unsetenv("PHONARK_ROOT");
        ::unsetenv("PHONARK_USB");
        ASSERT_GT(service_, 0) << error;
        sim::ConsoleClient probe("127.0.0.1", port_, "", 1000);
        ASSERT_TRUE(Eventually([&] { return probe.Probe().has_value(); }, 20000)) << "PKHttp does not answer";
        ASSERT_TRUE(Eventually(
            [&] {
                for (const auto& line : units_->RecordLines())
                    if (line.find(e2e::kKtSerial + " open") != std::string::npos) return true;
                return false;
            },
            20000));
    }
    std::vector<sim::ReceivedPush> Pushes(std::size_t i, char letter) {
        std::vector<sim::ReceivedPush> out;
        for (auto& p : receivers_[i]->Received())
            if (p.letter == letter) out.push_back(p);
        return out;
    }

    fs::path root_;
    std::string archive_;
    std::uint16_t port_ = 0, pushPort_ = 0;
    pid_t service_ = -1;
    std::unique_ptr<sim::UnitServer> units_;
    std::vector<std::unique_ptr<sim::PushReceiver>> receivers_;
    std::thread listening_;
};

TEST_F(ConsolePushRoad, ConsolesSeeTheCallStartEndItsRecordAndHearIt) {
    StartService();
    ASSERT_EQ(Console("127.0.0.2").Login("admin", "admin").outcome, console::LoginOutcome::Accepted);
    ASSERT_EQ(Console("127.0.0.3").Login("оператор", "op").outcome, console::LoginOutcome::Accepted);
    // The administrator listens to line 11 (the request lasts as long as the session).
    listening_ = std::thread([this] { Console("127.0.0.2").StartListening(e2e::kKtSerial + "11"); });
    ASSERT_TRUE(Eventually([&] { return !Pushes(0, 'e').empty(); }));

    ASSERT_TRUE(units_->Say(e2e::kKtSerial, {"call", "11", "3000", "1000", "800"}));
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(Eventually([&] { return !Pushes(i, 'b').empty() && !Pushes(i, 'd').empty(); }, 60000)) << i;
        EXPECT_EQ(console::DecodeLineActive(Pushes(i, 'b')[0].body), (console::LineActive{e2e::kKtSerial, "11"}));
        EXPECT_EQ(console::DecodeLineIdle(Pushes(i, 'd')[0].body), (console::LineIdle{"1", e2e::kKtSerial, "11"}));
    }
    ASSERT_TRUE(Eventually([&] { return !Pushes(0, 'a').empty(); }, 60000));
    std::vector<platform::CallRow> rows;
    ASSERT_TRUE(Eventually(
        [&] {
            rows.clear();
            if (auto db = platform::IndexDb::Open(Manager()))
                db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) { rows.push_back(r); });
            return rows.size() == 1;
        },
        20000));
    const auto record = console::DecodeNewRecord(Pushes(0, 'a')[0].body);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->device, e2e::kKtSerial);
    EXPECT_EQ(record->port, "11");
    EXPECT_EQ(record->lineName, rows[0].co);
    const auto& t = rows[0].time;
    EXPECT_EQ(record->start, rows[0].date.substr(6, 2) + "." + rows[0].date.substr(4, 2) + "." +
                                 rows[0].date.substr(0, 4) + " " + t.substr(0, 2) + " " + t.substr(3, 2) + " " +
                                 t.substr(6, 2));
    const auto& l = rows[0].length;
    EXPECT_EQ(record->duration, l.substr(0, 2) + " " + l.substr(3, 2) + " " + l.substr(6, 2));
    // The user allowed only "999" sees the line but not the record.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Pushes(1, 'a').empty());

    // The audio came in 16000-byte chunks, each the recording's own bytes.
    const std::string audio = Pushes(0, 'e')[0].body;
    ASSERT_GE(audio.size(), 16000u);
    EXPECT_EQ(audio.size() % 16000, 0u);
    const std::string day = archive_ + "/VoiceData/" + rows[0].date + "/";
    std::string archived;
    for (const auto& e : fs::directory_iterator(day)) archived = platform::ReadFile(e.path().string()).value_or("");
    ASSERT_FALSE(archived.empty());
    // One chunk a flush: consecutive pieces of the recorded audio; the last
    // flush of a call may be short, its chunk then ends in zeros.
    const std::size_t first = archived.find(audio.substr(0, 16000));
    ASSERT_NE(first, std::string::npos);
    const std::size_t audioEnd = archived.size() - 200;  // the trailer follows the audio
    for (std::size_t at = 0; at < audio.size(); at += 16000) {
        const std::size_t from = first + at;
        ASSERT_LT(from, audioEnd) << at;
        const std::size_t n = std::min<std::size_t>(16000, audioEnd - from);
        EXPECT_EQ(audio.substr(at, n), archived.substr(from, n)) << at;
        EXPECT_EQ(audio.substr(at + n, 16000 - n), std::string(16000 - n, '\0')) << at;
    }
}

}  // namespace
