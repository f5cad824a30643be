// The road of a call, end to end, with the real programs on a temporary
// root: the unit simulator plays calls on a simulated KT unit, PKService
// records them into TempData and finishes each file, and PKManager (started
// by PKService) files it: the archive file with its trailer, its row in
// table calls and its play notice.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "manager/tests/ManagerFixture.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/Net.h"
#include "platform/Process.h"
#include "platform/acm/WaveFile.h"
#include "platform/tests/Wait.h"
#include "shared/ArchiveLayout.h"
#include "shared/PlayNotice.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"
#include "shared/WavHeader.h"
#include "sim/ConsoleClient.h"
#include "sim/PushReceiver.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"
#include "tests/e2e/RoadService.h"

namespace fs = std::filesystem;

namespace {

// The programs run in real time: poll until done, up to a generous bound.
using testing_support::Eventually;

class RecordingRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = e2e::MakeRoadRoot("pkroad-");
        const std::string tag = root_.filename().string().substr(7);
        ASSERT_TRUE(e2e::RegisterKtUnit(Manager()));
        options_.archiveRoot = (root_ / "archive").string();
        options_.databaseFolder = Manager();
        options_.minDuration = 3;
        sim::UnitSpec unit;
        unit.serial = e2e::kKtSerial;
        unit.family = "kt";
        unit.rate = 192000;  // the unit's real rate
        std::string error;
        server_ = e2e::StartUnitServer("pkroadsim-" + tag, unit, &error);
        ASSERT_TRUE(server_) << error;
    }
    void TearDown() override {
        platform::EndProcess(service_, 10000);
        if (server_) {
            server_->Stop();
            fs::remove_all(server_->Folder());
        }
        fs::remove_all(root_);
    }

    std::string Manager() const { return (root_ / "PKManager").string(); }
    std::string Temp() const { return Manager() + "/TempData"; }
    std::string Day() const { return options_.archiveRoot + "/VoiceData/" + shared::ArchiveDay(day_) + "/"; }

    void WriteSettings() { ASSERT_TRUE(e2e::WriteRoadSettings(Manager(), options_)); }

    void StartService() {
        day_ = shared::DateTime::FromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        ASSERT_TRUE(server_->Plug(e2e::kKtSerial));
        std::string error;
        service_ = e2e::SpawnService(root_.string(), server_->Folder(), &error);
        ASSERT_GT(service_, 0) << error;
        ASSERT_TRUE(e2e::WaitOpened(*server_, e2e::kKtSerial));
    }
    void Call(int code, int ms) {
        ASSERT_TRUE(
            server_->Say(e2e::kKtSerial, {"call", std::to_string(code), std::to_string(ms), "1000", "800"}));
    }

    // The archive files of one line.
    std::vector<std::string> Archived(const std::string& line) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Day(), ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(line) && name.size() == line.size() + 10) out.push_back(name);
        }
        return out;
    }
    // The audio size of each archive file of the day, each checked to hold
    // exactly its audio and one trailer.
    std::map<std::string, std::uint32_t> RecordSizes() {
        std::map<std::string, std::uint32_t> out;
        for (const auto& e : fs::directory_iterator(Day())) {
            const auto bytes = platform::ReadFile(e.path().string()).value_or("");
            const auto info = platform::acm::ReadWaveHeader(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            EXPECT_TRUE(info) << e.path();
            if (!info) continue;
            EXPECT_EQ(info->dataOffset + info->dataSize + shared::kRecordTailSize, bytes.size()) << e.path();
            out[e.path().filename().string()] = info->dataSize;
        }
        return out;
    }
    std::vector<std::string> TempNames() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(Temp())) out.push_back(e.path().filename().string());
        return out;
    }
    bool HasRecordingOf(const std::string& channel) {
        for (const auto& n : TempNames())
            if (n.ends_with(" - " + channel + ".wav")) return true;
        return false;
    }
    std::vector<platform::CallRow> Rows() { return e2e::IndexRows(Manager()); }
    std::vector<shared::PlayNotice> Notices() {
        std::vector<shared::PlayNotice> out;
        for (const auto& n : TempNames())
            if (shared::PlayNoticeSlot(n))
                if (auto bytes = platform::ReadFile(Temp() + "/" + n))
                    if (auto notice = shared::PlayNotice::Parse(*bytes)) out.push_back(*notice);
        return out;
    }
    std::string Log() {
        return shared::Cp1251ToUtf8(platform::ReadFile(Manager() + "/PKManager.log").value_or(""));
    }

    fs::path root_;
    e2e::RoadOptions options_;
    std::unique_ptr<sim::UnitServer> server_;
    pid_t service_ = -1;
    shared::DateTime day_;
};

}  // namespace

TEST_F(RecordingRoad, KtCallIsFiledAndATooShortOneDeleted) {
    fs::create_directories(options_.archiveRoot);
    WriteSettings();
    StartService();
    // 3 s of call and the idle tail: kept; under a second and its tail: below 3 s, deleted.
    Call(32, 3000);
    Call(11, 500);
    ASSERT_TRUE(Eventually([&] { return HasRecordingOf("11"); }, 20000));  // recorded, to be deleted
    const std::string line = e2e::KtLineName(32);
    ASSERT_TRUE(Eventually(
        [&] { return Archived(line).size() == 1 && !Notices().empty() && !Rows().empty(); }, 60000))
        << Log();
    ASSERT_TRUE(Eventually([&] { return !HasRecordingOf("11") && !HasRecordingOf("32"); }, 30000)) << Log();
    EXPECT_TRUE(Archived(e2e::KtLineName(11)).empty());

    // The record: converted into the archive format, the trailer at its end.
    const std::string file = Archived(line)[0];
    const auto bytes = *platform::ReadFile(Day() + file);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[20]), 0x11);  // IMA ADPCM
    const auto tail =
        shared::ParseRecordTail(std::string_view(bytes).substr(bytes.size() - shared::kRecordTailSize));
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->AutoDeletable());
    EXPECT_EQ(bytes[bytes.size() - 161], '\0');

    // Its row and its notice name the same start, the line and the length.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].co, line);
    EXPECT_EQ(rows[0].date, shared::ArchiveDay(day_));
    const std::string hhmmss = file.substr(line.size(), 6);
    EXPECT_EQ(rows[0].time, hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2) + ":" + hhmmss.substr(4, 2));
    EXPECT_EQ(rows[0].length, "00:00:05");  // 3 s of call and about 2 s of idle until its end is seen
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].serial, e2e::kKtSerial);
    EXPECT_EQ(notices[0].channel, "32");
    EXPECT_EQ(notices[0].lineName, line);
    EXPECT_EQ(notices[0].start.substr(11),
              hhmmss.substr(0, 2) + " " + hhmmss.substr(2, 2) + " " + hhmmss.substr(4, 2));
    EXPECT_EQ(notices[0].duration, "00 00 05");
    EXPECT_EQ(notices[0].tail, shared::BuildRecordTail("", "", ""));
}

TEST_F(RecordingRoad, RecordingsOfAnUnknownUnitAndWithoutArchiveAreFiledLater) {
    // The archive folder is not there yet (an unmounted disk).
    WriteSettings();
    StartService();
    Call(21, 3000);
    // A finished recording of a unit that no register file holds.
    shared::RecordingFileName stranger;
    stranger.state = '0';
    stranger.start = day_;
    stranger.serial = "VARNET01T777777";
    stranger.channel = "12";
    const auto header =
        shared::MakeWavHeader(shared::WavHeaderForm::Long46, shared::WavFormat::ALawStereo(), 4 * 16000);
    std::string bytes(header.begin(), header.end());
    bytes.append(4 * 16000, '\xd5');
    ASSERT_TRUE(platform::WriteFileAtomic(Temp() + "/3" + stranger.Make().substr(1), bytes));
    fs::rename(Temp() + "/3" + stranger.Make().substr(1), Temp() + "/" + stranger.Make());

    ASSERT_TRUE(Eventually(
        [&] { return HasRecordingOf("21") && Log().find("оставлена в TempData") != std::string::npos; },
        60000))
        << Log();
    // Both wait, whole, in TempData.
    ASSERT_TRUE(
        Eventually([&] { return Log().find(stranger.Make() + " оставлена") != std::string::npos; }, 20000))
        << Log();
    EXPECT_TRUE(fs::exists(Temp() + "/" + stranger.Make()));
    EXPECT_FALSE(fs::exists(options_.archiveRoot));

    // The folder is there again and the settings are saved: both are filed.
    fs::create_directories(options_.archiveRoot);
    WriteSettings();
    const std::string strangerFile = shared::ArchiveTimeOfRecording(stranger.Make()) + ".wav";
    EXPECT_TRUE(Eventually(
        [&] { return Archived(e2e::KtLineName(21)).size() == 1 && fs::exists(Day() + strangerFile); }, 30000))
        << Log();
    EXPECT_FALSE(HasRecordingOf("21"));
    EXPECT_FALSE(HasRecordingOf("12"));
    EXPECT_NE(Log().find("не найдено в файлах регистрации"), std::string::npos);
    EXPECT_TRUE(Eventually([&] { return Rows().size() == 2; }, 10000));
}

#ifdef PK_HTTP
// A call recorded and filed by the real programs, then reached from two
// consoles of the real PKHttp: the administrator's query lists it and its
// fetch returns the file's bytes; its comment, keep flag and delete show in
// the trailer and in the row; a user who may not see the record fetches
// nothing and its delete changes nothing.
TEST_F(RecordingRoad, ConsolesFindFetchCommentKeepAndDeleteTheFiledCall) {
    fs::create_directories(options_.archiveRoot);
    fs::copy_file(PK_HTTP, root_ / "PKHttpServer/PKHttp");
    fs::copy_file(PK_LANGUAGE_DB, root_ / "PKManager/Language.db");
    sim::PushReceiver pushes;
    ASSERT_TRUE(pushes.Start("0.0.0.0", 0, sim::PushReceiver::Mode::Normal));
    platform::net::TcpListener probe;
    ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
    const std::uint16_t port = probe.Port();
    probe.Close();
    ASSERT_TRUE(platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                          "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=" + std::to_string(port) +
                                              "\r\npushport=" + std::to_string(pushes.Port()) + "\r\n"));
    auto settings = e2e::RoadSettings(options_);
    settings.users.push_back({"чужой", "pw", "999", "", true, true, true, true});
    settings.databaseFolder = Manager();
    settings.writeDatabase = 1;
    const auto bytes = shared::EncodeUserSettings(settings, shared::DefaultScrambleKey());
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end()), 0600));
    StartService();
    Call(32, 3000);
    const std::string line = e2e::KtLineName(32);
    ASSERT_TRUE(Eventually([&] { return Archived(line).size() == 1 && !Rows().empty(); }, 60000)) << Log();
    const std::string file = Day() + Archived(line)[0];
    const std::string hhmmss = Archived(line)[0].substr(Archived(line)[0].size() - 10, 6);
    const sim::ConsoleClient::RecordKey key{
        line, shared::FormatDate(day_) + " " + hhmmss.substr(0, 2) + " " + hhmmss.substr(2, 2) + " " + hhmmss.substr(4, 2)};

    sim::ConsoleClient admin("127.0.0.1", port, "127.0.0.2", 5000), other("127.0.0.1", port, "127.0.0.3", 5000);
    ASSERT_TRUE(Eventually([&] { return admin.Probe().has_value(); }, 20000));
    ASSERT_EQ(admin.Login("admin", "admin").outcome, shared::console::LoginOutcome::Accepted);
    ASSERT_EQ(other.Login("чужой", "pw").outcome, shared::console::LoginOutcome::Accepted);

    const std::string original = platform::ReadFile(file).value();
    EXPECT_EQ(other.FetchRecord(key), std::string());
    ASSERT_TRUE(other.DeleteRecords({key}));
    EXPECT_EQ(platform::ReadFile(file), original);
    EXPECT_EQ(Rows().size(), 1u);

    const std::string date = shared::FormatDate(day_);
    ASSERT_TRUE(admin.QueryRecords(date, "00:00:00", date, "23:59:59", {}));
    ASSERT_TRUE(pushes.WaitFor(1, 5000));
    const auto stream = shared::console::DecodeRecordsStream(pushes.Received()[0].body);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->rows.size(), 1u);
    EXPECT_EQ(stream->rows[0].line, line);

    EXPECT_EQ(admin.FetchRecord(key), original);
    ASSERT_TRUE(admin.SetComment(line, date, key.start.substr(11, 2) + ":" + key.start.substr(14, 2) + ":" +
                                           key.start.substr(17, 2), "перезвонить"));
    ASSERT_TRUE(admin.SetKeepFlag(key, true));
    const auto tail = shared::ReadRecordTail(file);
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->comment), "перезвонить");
    EXPECT_EQ(tail->keepMark, 'N');
    EXPECT_EQ(fs::file_size(file), original.size());
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].comment, "перезвонить");
    EXPECT_EQ(Rows()[0].notAutoDel, 1);

    ASSERT_TRUE(admin.DeleteRecords({key}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(Rows().empty());
}
#endif
// PKService killed (SIGKILL) during calls and started again: its old
// PKManager is ended, one PKManager files afterwards, and every record has
// one trailer and one row.
TEST_F(RecordingRoad, ServiceKilledAndStartedAgainLeavesOnePKManager) {
    fs::create_directories(options_.archiveRoot);
    WriteSettings();
    StartService();
    const std::string root = fs::canonical(root_).string() + "/";
    auto managers = [&] {
        std::vector<pid_t> out;
        for (const auto& p : platform::FindByFileName("PKManager"))
            if (p.executable.starts_with(root)) out.push_back(p.pid);
        return out;
    };
    ASSERT_TRUE(Eventually([&] { return managers().size() == 1; }, 10000));
    const pid_t oldManager = managers()[0];
    Call(32, 2500);
    Call(11, 2500);
    ASSERT_TRUE(Eventually([&] { return HasRecordingOf("32") && HasRecordingOf("11"); }, 20000));
    ::kill(service_, SIGKILL);
    int status = 0;
    ::waitpid(service_, &status, 0);
    service_ = -1;

    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + server_->Folder()).c_str(), 1);
    std::string error;
    service_ = platform::Spawn((root_ / "PKService/PKService").string(), {}, &error);
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");
    ASSERT_GT(service_, 0) << error;
    EXPECT_TRUE(Eventually(
        [&] {
            const auto now = managers();
            return now.size() == 1 && now[0] != oldManager;
        },
        20000));
    EXPECT_FALSE(platform::IsRunning(oldManager));

    // Everything recorded is filed: the calls were cut by the kill, their rest recorded anew.
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& n : TempNames())
                if (n[0] == '0' || n[0] == '3') return false;
            return !Archived(e2e::KtLineName(32)).empty() && !Archived(e2e::KtLineName(11)).empty();
        },
        60000))
        << Log();
    const std::size_t files = RecordSizes().size();
    EXPECT_TRUE(Eventually([&] { return Rows().size() == files; }, 10000)) << Log();
    for (const pid_t p : managers())
        if (p == oldManager) platform::EndProcess(p, 2000);
}

// TempData on a small file system of its own that the calls fill up,
// archive format as recorded: the recordings still drain into the archive,
// each whole as far as it got, and a later call is recorded and filed.
TEST_F(RecordingRoad, FullTempDataDrainsAndLaterCallsAreRecorded) {
    const fs::path temp = root_ / "PKManager/TempData";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no file system of our own can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{temp};
    options_.convert = false;
    options_.minDuration = 1;
    fs::create_directories(options_.archiveRoot);
    WriteSettings();
    StartService();
    // About 380 KB of audio at once for 256 KB of TempData.
    for (int code : {11, 12, 21, 22}) Call(code, 4000);
    auto busy = [&] {
        for (const auto& n : TempNames())
            if (n[0] == '0' || n[0] == '3') return true;
        return false;
    };
    ASSERT_TRUE(Eventually([&] { return HasRecordingOf("11"); }, 20000));
    ASSERT_TRUE(Eventually([&] { return !busy() && !Archived(e2e::KtLineName(11)).empty(); }, 60000)) << Log();
    // Room again: a later call is recorded whole.
    Call(31, 3000);
    ASSERT_TRUE(Eventually([&] { return !Archived(e2e::KtLineName(31)).empty() && !busy(); }, 60000)) << Log();
    for (const auto& [name, dataSize] : RecordSizes()) {
        if (name.starts_with(e2e::KtLineName(31))) {
            EXPECT_GE(dataSize, 3u * 16000) << name;
        }
    }
}
