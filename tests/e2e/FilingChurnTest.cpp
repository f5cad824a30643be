// The real PKManager on a temporary root filing a burst of recordings while
// it is killed (SIGKILL) again and again at random moments and started anew
// each time: afterwards every recording is in the archive once, whole, with
// one trailer, its row and its notice, and nothing of the filing is left
// behind. The test takes the notices the way the console server does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/acm/WaveFile.h"
#include "platform/tests/Wait.h"
#include "shared/ArchiveLayout.h"
#include "shared/PlayNotice.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/Text.h"
#include "shared/WavHeader.h"
#include "tests/e2e/RoadRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecordings = 200;
constexpr int kKills = 6;
const shared::DateTime kStart{2024, 3, 5, 10, 0, 0};

class FilingChurn : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pkchurn-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "PKManager/TempData");
        fs::copy_file(PK_MANAGER, root_ / "PKManager/PKManager");
        ASSERT_TRUE(e2e::RegisterKtUnit(Manager()));
        e2e::RoadOptions o;
        o.archiveRoot = (root_ / "archive").string();
        o.databaseFolder = Manager();
        o.convert = GetParam();
        fs::create_directories(o.archiveRoot);
        ASSERT_TRUE(e2e::WriteRoadSettings(Manager(), o));
    }
    void TearDown() override {
        if (manager_ > 0) platform::EndProcess(manager_, 5000);
        fs::remove_all(root_);
    }

    std::string Manager() const { return (root_ / "PKManager").string(); }
    std::string Temp() const { return Manager() + "/TempData"; }
    std::string Day() const { return (root_ / "archive/VoiceData/20240305").string(); }

    void StartManager() {
        ::setenv("PHONARK_ROOT", (root_.string() + "/").c_str(), 1);
        std::string error;
        manager_ = platform::Spawn((root_ / "PKManager/PKManager").string(), {}, &error);
        ::unsetenv("PHONARK_ROOT");
        ASSERT_GT(manager_, 0) << error;
    }
    void KillManager() {
        ::kill(manager_, SIGKILL);
        int status = 0;
        ::waitpid(manager_, &status, 0);
        manager_ = -1;
    }

    // Takes every notice in TempData under "muaddtofile", as the console server does.
    void TakeNotices(platform::NamedMutex& mutex) {
        if (!mutex.TryLockFor(50)) return;
        for (const auto& f : platform::ListFolder(Temp())) {
            if (!shared::PlayNoticeSlot(f.name)) continue;
            const std::string path = Temp() + "/" + f.name;
            if (const auto bytes = platform::ReadFile(path))
                if (const auto n = shared::PlayNotice::Parse(*bytes)) {
                    std::lock_guard lock(noticesLock_);
                    ++notices_[n->start + " " + n->channel];
                }
            ::unlink(path.c_str());
        }
        mutex.Unlock();
    }

    fs::path root_;
    pid_t manager_ = -1;
    std::mutex noticesLock_;
    std::map<std::string, int> notices_;  // guarded by noticesLock_
};

TEST_P(FilingChurn, EveryRecordingFiledOnceWithRowAndNoticeThroughKills) {
    std::mt19937 random(std::random_device{}());
    const unsigned seed = random();
    random.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // The recordings: 2 s of A-law stereo each, on the unit's eight lines.
    const auto header =
        shared::MakeWavHeader(shared::WavHeaderForm::Long46, shared::WavFormat::ALawStereo(), 32000);
    std::string bytes(header.begin(), header.end());
    for (int i = 0; i < 32000; ++i) bytes.push_back(static_cast<char>(0xD5 ^ (i & 0x3C)));
    std::vector<std::string> names;
    std::set<std::string> wantNotices, wantFiles;
    for (int i = 0; i < kRecordings; ++i) {
        const int code = e2e::kKtCodes[i % 8];
        const shared::DateTime start = kStart.AddSeconds(i);
        names.push_back(shared::RecordingFileName{'0', start, e2e::kKtSerial, std::to_string(code)}.Make());
        wantNotices.insert(shared::FormatNameStamp(start) + " " + std::to_string(code));
        wantFiles.insert(e2e::KtLineName(code) + shared::ArchiveTime(start) + ".wav");
    }

    platform::NamedMutex noticeMutex(shared::kPlayNoticeMutex, Manager() + "/locks");
    // Stopped and joined however the test ends.
    std::jthread consumer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            TakeNotices(noticeMutex);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The recordings finish 5 ms apart; the kills fall at random moments of
    // the burst and of the filing after it.
    std::vector<int> killAt;
    for (int k = 0; k < kKills; ++k) killAt.push_back(std::uniform_int_distribution<int>(0, kRecordings + 60)(random));
    std::sort(killAt.begin(), killAt.end());
    StartManager();
    std::size_t nextKill = 0;
    for (int step = 0; step < kRecordings + 61; ++step) {
        if (step < kRecordings) {
            const std::string unfinished = Temp() + "/" + shared::WithState(names[step], '3');
            ASSERT_TRUE(platform::WriteFileAtomic(unfinished, bytes));
            fs::rename(unfinished, Temp() + "/" + names[step]);
        }
        while (nextKill < killAt.size() && killAt[nextKill] == step) {
            KillManager();
            StartManager();
            ++nextKill;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    auto rows = [&] {
        std::vector<platform::CallRow> out;
        if (auto db = platform::IndexDb::Open(Manager()))
            db->ForEachInDays("0", "9", [&](const platform::CallRow& r) { out.push_back(r); });
        return out;
    };
    auto recordingsLeft = [&] {
        for (const auto& f : platform::ListFolder(Temp()))
            if (f.name[0] == '0') return true;
        return false;
    };
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return !recordingsLeft() && rows().size() >= kRecordings && fs::is_empty(Manager() + "/journal"); },
        40000, 20));
    testing_support::Eventually(
        [&] {
            std::lock_guard lock(noticesLock_);
            return notices_.size() >= wantNotices.size();
        },
        5000, 20);
    ::kill(manager_, SIGTERM);
    int status = 0;
    ::waitpid(manager_, &status, 0);
    manager_ = -1;
    consumer.request_stop();
    consumer.join();
    TakeNotices(noticeMutex);

    // Every file once, whole, with one trailer, and nothing else in its folder.
    std::set<std::string> files;
    for (const auto& f : platform::ListFolder(Day())) {
        files.insert(f.name);
        const auto data = platform::ReadFile(Day() + "/" + f.name).value_or("");
        const auto info =
            platform::acm::ReadWaveHeader(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        ASSERT_TRUE(info) << f.name;
        EXPECT_EQ(info->dataOffset + info->dataSize + shared::kRecordTailSize, data.size()) << f.name;
        EXPECT_TRUE(shared::ParseRecordTail(std::string_view(data).substr(data.size() - shared::kRecordTailSize)))
            << f.name;
    }
    EXPECT_EQ(files, wantFiles);
    // One row each.
    std::set<std::string> rowKeys;
    const auto all = rows();
    for (const auto& r : all) rowKeys.insert(r.co + r.time);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecordings));
    EXPECT_EQ(rowKeys.size(), static_cast<std::size_t>(kRecordings));
    // A notice each, unless its loss was logged.
    const std::string log =
        shared::Cp1251ToUtf8(platform::ReadFile(Manager() + "/PKManager.log").value_or(""));
    int missing = 0;
    for (const auto& want : wantNotices)
        if (!notices_.count(want)) ++missing;
    if (missing > 0) EXPECT_NE(log.find("не записано"), std::string::npos) << missing << " notices missing\n" << log;
    // Nothing of the filing left behind.
    EXPECT_TRUE(platform::ListFolder(Temp()).empty());
    EXPECT_TRUE(platform::ListFolder((root_ / "archive/VoiceData/.converting").string()).empty());
    EXPECT_TRUE(platform::ListFolder(Manager() + "/journal").empty());
}

INSTANTIATE_TEST_SUITE_P(AsRecordedAndConverted, FilingChurn, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Converted" : "AsRecorded"; });

}  // namespace
