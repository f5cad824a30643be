#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "manager/DeleteFileTh.h"
#include "manager/Filing.h"
#include "manager/GetDataTh.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "shared/RecordTail.h"
#include "shared/Text.h"
#include "sim/ArchiveFixture.h"

using namespace manager;
using namespace manager_test;

namespace {

constexpr std::uint64_t kGB = 1000ull * 1000 * 1000;

class AutoDeleteTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        archive_ = Root() + "archive";
        db_ = Root() + "db";
        fs::create_directories(db_);
        hub_ = std::make_unique<TForm1>(Root(), clock_);
        fixture_ = std::make_unique<sim::ArchiveFixture>(archive_, clock_.Now());
        Index(true);
    }
    void TearDown() override {
        hub_.reset();
        RootFixture::TearDown();
    }

    void Index(bool on) {
        std::lock_guard lock(hub_->settingsLock);
        hub_->settings.writeDatabase = on ? 1 : 0;
        hub_->settings.databaseFolder = db_;
    }
    AutoDeleteLimits Limits(int days, int percent) const { return {days, percent, archive_}; }
    std::string Voice(const std::string& relative) const { return fixture_->VoiceData() + "/" + relative; }
    static bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

    // Every row left in the index, as "CO DATE TIME IEXT".
    std::multiset<std::string> RowsLeft() const {
        std::multiset<std::string> rows;
        auto db = platform::IndexDb::OpenExisting(db_);
        EXPECT_TRUE(db);
        if (db)
            db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) {
                rows.insert(r.co + " " + r.date + " " + r.time + " " + std::to_string(r.iext));
            });
        return rows;
    }
    static std::multiset<std::string> RowsOf(const std::vector<platform::CallRow>& all) {
        std::multiset<std::string> rows;
        for (const auto& r : all) rows.insert(r.co + " " + r.date + " " + r.time + " " + std::to_string(r.iext));
        return rows;
    }
    std::string Log() { return shared::Cp1251ToUtf8(ReadLog()); }
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    StepClock clock_;
    std::string archive_, db_;
    std::unique_ptr<TForm1> hub_;
    std::unique_ptr<sim::ArchiveFixture> fixture_;
};

sim::FixtureRecord Rec(const std::string& line, const std::string& time, bool kept = false,
                       std::uint64_t size = 1000) {
    sim::FixtureRecord r;
    r.line = line;
    r.time = time;
    r.kept = kept;
    r.size = size;
    return r;
}

std::string Tailed(char mark) {
    std::string tail = shared::RecordTailFileForm(shared::BuildRecordTail("1", "101", ""));
    tail[0] = mark;
    return std::string(600, '\x55') + tail;
}

}  // namespace

TEST_F(AutoDeleteTest, AgeRuleDeletesOnlyOldDeletableRecordsWithTheirRows) {
    auto& f = *fixture_;
    sim::FixtureRecord withExtensions = Rec("L1", "090507");
    withExtensions.extensions = {"101", "102", "103"};
    const std::string old = f.AddRecord(30, withExtensions);
    const std::string keptOld = f.AddRecord(30, Rec("L1", "090600", true));
    const std::string young = f.AddRecord(29, Rec("L2", "100000"));
    const std::string onlyDeletableA = f.AddRecord(31, Rec("L3", "110000"));
    f.AddRecord(31, Rec("L3", "110001"));
    const std::string future = f.AddRecord(-30, Rec("L4", "120000"));
    const std::string outside = Root() + "outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/L5130000.wav", std::ios::binary) << Tailed('I');

    const std::string day30 = f.DayName(30);
    const std::vector<std::string> untouched = {
        keptOld,
        young,
        future,
        f.AddFile(30, "123456.wav", Tailed('I')),                // a name of 10 characters
        f.AddFile(30, "L1090508.wav", std::string(700, 'I')),  // no "NUM"
        f.AddFile(30, "L1090509.wav", "IN"),                   // shorter than a trailer
        f.AddFifo(30, "L1090510.wav"),
        f.AddFileAt(day30 + "/L1090511.wav/L1090512.wav", Tailed('I')),  // inside a subfolder
        f.AddLink(day30 + "/L1090513.wav", outside + "/L5130000.wav"),
        f.AddFile(30, ".filing0001.wav", Tailed('I')),
        f.AddFileAt("abcdefgh/L6140000.wav", Tailed('I')),  // 8 characters, no date
        f.AddFileAt("20241399/L6140000.wav", Tailed('I')),
        f.AddLink(f.DayName(40), outside),  // a day folder that is a link
        f.AddFileAt(std::string(kStagingFolderName) + "/L7150000.wav.part", Tailed('I')),
        outside + "/L5130000.wav",
    };
    ASSERT_TRUE(f.WriteIndex(db_));

    DeleteFileTh worker(*hub_, Limits(30, 100));
    const AutoDeletePass pass = worker.RunPass();
    EXPECT_EQ(pass.deleted, 3u);
    EXPECT_EQ(pass.bytesFreed, 3000u);
    EXPECT_EQ(pass.kept, 1u);
    EXPECT_EQ(pass.failures, 0u);
    EXPECT_EQ(pass.foldersRemoved, 1u);
    EXPECT_EQ(pass.rowsDeleted, 5u);  // L1 with its two IEXT 2 rows, and the two of L3

    EXPECT_FALSE(Exists(old));
    EXPECT_FALSE(Exists(onlyDeletableA));
    EXPECT_FALSE(Exists(f.DayFolder(31)));
    EXPECT_TRUE(Exists(f.DayFolder(30)));
    for (const auto& path : untouched) EXPECT_TRUE(Exists(path)) << path;

    std::multiset<std::string> want = RowsOf(f.Rows());
    for (const char* gone : {"L1 %s 09:05:07 0", "L1 %s 09:05:08 2", "L1 %s 09:05:09 2"}) {
        char row[64];
        std::snprintf(row, sizeof row, gone, day30.c_str());
        want.erase(want.find(row));
    }
    for (const char* gone : {"L3 %s 11:00:00 0", "L3 %s 11:00:01 0"}) {
        char row[64];
        std::snprintf(row, sizeof row, gone, f.DayName(31).c_str());
        want.erase(want.find(row));
    }
    EXPECT_EQ(RowsLeft(), want);

    const std::string log = Log();
    EXPECT_EQ(Count(log, "Автоудаление: удалено записей 3 (3000 байт), оставлено отмеченных 1, "
                         "не удалось удалить 0, удалено папок 1"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "abcdefgh не является датой"), 1u) << log;
    EXPECT_EQ(Count(log, "датирована будущим днём"), 1u) << log;

    // A second pass finds nothing to do: no summary, the odd folders are not told again.
    const AutoDeletePass again = worker.RunPass();
    EXPECT_FALSE(again.DidWork());
    EXPECT_EQ(Log(), log);
}

TEST_F(AutoDeleteTest, WithTheIndexOffOrMissingRecordsDbIsNeverCreated) {
    for (const bool on : {false, true}) {
        fixture_->AddRecord(40, Rec("L1", "090507"));
        Index(on);
        DeleteFileTh worker(*hub_, Limits(30, 100));
        EXPECT_EQ(worker.RunPass().deleted, 1u) << on;
        EXPECT_FALSE(fs::exists(db_ + "/" + platform::kIndexDbFileName)) << on;
    }
}

TEST_F(AutoDeleteTest, ShareRuleCleansTheOldestFoldersUntilTheArchiveFits) {
    struct Case {
        const char* what;
        int percent;
        bool failOldest;          // every deletion in the oldest folder fails
        std::vector<int> cleaned;  // days of the folders whose deletable records go
    };
    const std::vector<Case> cases = {
        {"50% of 100 GB with 60 GB", 50, false, {15, 14, 13}},
        {"a failed deletion frees nothing", 50, true, {14, 13, 12}},
        {"0% leaves only what is kept", 0, false, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"100% is off", 100, false, {}},
    };
    Index(false);
    for (const Case& c : cases) {
        fs::remove_all(archive_);
        // Fifteen day folders of 4 GB each (sparse), one kept record in the oldest.
        std::map<int, std::string> big;
        for (int day = 1; day <= 15; ++day) big[day] = fixture_->AddRecord(day, Rec("L1", "100000", false, 4 * kGB));
        const std::string kept = fixture_->AddRecord(15, Rec("L1", "110000", true));
        const std::string oldestDay = fixture_->DayName(15);

        AutoDeleteSeams seams;
        seams.diskTotal = [](const std::string&) { return std::optional<std::uint64_t>(100 * kGB); };
        seams.unlinkAt = [&](int dirFd, const std::string& name) {
            char folder[PATH_MAX] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
            const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
            if (c.failOldest && n > 0 && std::string(folder, static_cast<std::size_t>(n)).ends_with(oldestDay))
                return EIO;
            return shared::UnlinkAtErrno(dirFd, name);
        };
        DeleteFileTh worker(*hub_, Limits(0, c.percent), seams);
        const AutoDeletePass pass = worker.RunPass();
        for (int day = 1; day <= 15; ++day) {
            const bool gone = std::find(c.cleaned.begin(), c.cleaned.end(), day) != c.cleaned.end();
            EXPECT_EQ(Exists(big[day]), !gone) << c.what << ", day " << day;
        }
        EXPECT_TRUE(Exists(kept)) << c.what;
        EXPECT_EQ(pass.deleted, c.cleaned.size()) << c.what;
        EXPECT_EQ(pass.bytesFreed, c.cleaned.size() * 4 * kGB) << c.what;
        EXPECT_EQ(pass.failures, c.failOldest ? 1u : 0u) << c.what;  // the kept record is no failure
    }
}

TEST_F(AutoDeleteTest, ARootThatIsEmptyOrRelativeDeletesNothing) {
    // A relative root would be taken from the working folder: make one that
    // holds an archive there and check that it survives.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    sim::ArchiveFixture here("archive", clock_.Now());
    const std::string record = fs::absolute(here.AddRecord(60, Rec("L1", "090507")));
    for (const std::string root : {"", "archive", "./archive", "\\\\server\\archive"}) {
        DeleteFileTh worker(*hub_, {30, 0, root});
        EXPECT_FALSE(worker.RunPass().DidWork()) << root;
        EXPECT_FALSE(worker.RunPass().DidWork()) << root;
    }
    fs::current_path(cwd);
    EXPECT_TRUE(Exists(record));
    EXPECT_EQ(Count(Log(), "не задана полным путём"), 4u) << Log();  // once per worker
}

TEST_F(AutoDeleteTest, StopBetweenFoldersEndsThePassAndRecordsNoEnd) {
    const std::string first = fixture_->AddRecord(50, Rec("L1", "090507"));
    const std::string second = fixture_->AddRecord(49, Rec("L1", "090507"));
    std::stop_source stop;
    AutoDeleteSeams seams;
    seams.unlinkAt = [&](int dirFd, const std::string& name) {
        stop.request_stop();  // asked during the first folder
        return shared::UnlinkAtErrno(dirFd, name);
    };
    DeleteFileTh worker(*hub_, Limits(30, 100), seams);
    const AutoDeletePass pass = worker.RunPass(stop.get_token());
    EXPECT_TRUE(pass.stopped);
    EXPECT_FALSE(Exists(first));  // the folder it was in is finished
    EXPECT_TRUE(Exists(second));
}

TEST_F(AutoDeleteTest, CadenceFromTheStoredEndOfTheLastPass) {
    const std::string stamp = Manager(kLastPassFileName);
    auto storedEnd = [&] { return platform::ReadFile(stamp).value_or(""); };
    auto nowStamp = [&] { return shared::FormatNameStamp(clock_.Now()) + "\r\n"; };
    const std::uint32_t hour = 3600u * 1000u;
    struct Case {
        const char* what;
        std::optional<std::int64_t> endedHoursAgo;  // nullopt: no pass ever ended
        std::uint32_t firstWaitMs;
    };
    const Case cases[] = {
        {"never ran", std::nullopt, DeleteFileTh::kFirstPassDelayMs},
        {"ran 2 hours ago", 2, 18 * hour},
        {"ran 30 hours ago", 30, DeleteFileTh::kFirstPassDelayMs},
        {"the clock was set back", -5, DeleteFileTh::kFirstPassDelayMs},
    };
    for (const Case& c : cases) {
        fs::remove(stamp);
        if (c.endedHoursAgo) {
            ASSERT_TRUE(platform::WriteFileAtomic(
                stamp, shared::FormatNameStamp(clock_.Now().AddSeconds(-3600 * *c.endedHoursAgo)) + "\r\n"));
        }
        const std::string before = storedEnd();
        DeleteFileTh worker(*hub_, Limits(30, 100));
        int seen = clock_.SleepsBegun();
        platform::Worker thread("DeleteFileTh", [&](std::stop_token st) { worker.Execute(st); });
        ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; })) << c.what;
        seen = clock_.SleepsBegun();
        clock_.Advance(c.firstWaitMs - 1);
        EXPECT_EQ(storedEnd(), before) << c.what;  // not yet
        clock_.Advance(1);
        ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; })) << c.what;
        EXPECT_EQ(storedEnd(), nowStamp()) << c.what;

        // The next one 20 hours after this one ended.
        seen = clock_.SleepsBegun();
        clock_.Advance(DeleteFileTh::kPassIntervalMs - 1);
        EXPECT_NE(storedEnd(), nowStamp()) << c.what;
        clock_.Advance(1);
        ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; })) << c.what;
        EXPECT_EQ(storedEnd(), nowStamp()) << c.what;
        thread.Stop();  // during the wait: ends at once
    }
}

TEST_F(AutoDeleteTest, ChangedLimitsTakeEffectAtTheNextPass) {
    const std::string old31 = fixture_->AddRecord(31, Rec("L1", "090507"));
    const std::string old10 = fixture_->AddRecord(10, Rec("L1", "090507"));
    shared::UserSettings s = SampleSettings();
    s.archiveRoot = archive_;
    s.daysBeforeDelete = 30;
    s.folderLimitPercent = 100;
    s.writeDatabase = 0;
    WriteData(s);
    int seen = clock_.SleepsBegun();
    hub_->Settings().LoadManagerSettings();
    ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; }));
    seen = clock_.SleepsBegun();
    clock_.Advance(DeleteFileTh::kFirstPassDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return !Exists(old31); }, 5000));
    ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; }));
    EXPECT_TRUE(Exists(old10));

    // Now 5 days: the worker starts anew with them and keeps the cadence.
    s.daysBeforeDelete = 5;
    WriteData(s);
    seen = clock_.SleepsBegun();
    hub_->Settings().LoadManagerSettings();
    ASSERT_TRUE(clock_.WaitForSleep(seen, [] { return false; }));
    seen = clock_.SleepsBegun();
    clock_.Advance(DeleteFileTh::kPassIntervalMs - 1000);
    EXPECT_TRUE(Exists(old10));
    clock_.Advance(1000);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(old10); }, 5000));
}

TEST_F(AutoDeleteTest, WorkersThatTakeTheSettingsLockStartAndStopDuringALoad) {
    // A factory and a worker that take the settings lock as they start and
    // as they end: a load that held it while they ran would never finish.
    std::atomic<int> started{0}, ended{0};
    hub_->factories.autoDelete = [&](const AutoDeleteLimits&) {
        std::lock_guard factoryLock(hub_->settingsLock);
        return [&](std::stop_token st) {
            {
                std::lock_guard startLock(hub_->settingsLock);
                ++started;
            }
            while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard endLock(hub_->settingsLock);
            ++ended;
        };
    };
    shared::UserSettings s = SampleSettings();
    s.daysBeforeDelete = 30;
    WriteData(s);
    hub_->Settings().LoadManagerSettings();
    s.daysBeforeDelete = 20;  // a restart: the old worker is stopped and joined
    WriteData(s);
    hub_->Settings().LoadManagerSettings();
    EXPECT_TRUE(WaitUntil([&] { return started == 2; }, 5000));
    EXPECT_EQ(ended, 1);
    s.daysBeforeDelete = 0;
    WriteData(s);
    hub_->Settings().LoadManagerSettings();
    hub_->Settings().Stop();
    EXPECT_EQ(ended, 2);
}

TEST_F(AutoDeleteTest, AKeepRacingAPassIsNeverReportedForADeletedRecord) {
    Index(false);
    DeleteFileTh worker(*hub_, Limits(30, 100));
    int kept = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = fixture_->AddRecord(45, Rec("L1", "090507"));
        std::atomic<bool> go{false};
        bool patched = false;
        std::thread keeper([&] {
            while (!go) {
            }
            // Spread over the pass, which waits up to a tick of the
            // file times before it begins.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 50 * 160));
            patched = shared::PatchKeepMark(path, true);
        });
        go = true;
        const AutoDeletePass pass = worker.RunPass();
        keeper.join();
        ASSERT_EQ(Exists(path), patched) << i;
        ASSERT_EQ(pass.deleted, patched ? 0u : 1u) << i;
        if (patched) {
            ASSERT_FALSE(shared::IsAutoDeletable(path)) << i;
            ++kept;
            fs::remove(path);
        }
    }
    std::cout << "kept " << kept << " of 1000\n";
}

TEST_F(AutoDeleteTest, RecordsFiledIntoOldFoldersDuringAPassSurvive) {
    // Real time here: the pass and the filing run side by side.
    hub_.reset();
    hub_ = std::make_unique<TForm1>(Root());
    Index(false);
    const int kFolders = 40, kRecords = 50;
    for (int day = 40; day < 40 + kFolders; ++day)
        for (int k = 0; k < kRecords; ++k) {
            char t[8];
            std::snprintf(t, sizeof t, "08%02d%02d", k / 60, k % 60);
            fixture_->AddRecord(day, Rec("L1", t));
        }
    const std::string staging = Root() + "staging";
    fs::create_directories(staging);

    std::atomic<bool> begun{false}, passRunning{true};
    AutoDeleteSeams seams;
    seams.unlinkAt = [&](int dirFd, const std::string& name) {
        begun = true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // a slower disk
        return shared::UnlinkAtErrno(dirFd, name);
    };
    AutoDeletePass pass;
    std::thread deleter([&] {
        DeleteFileTh worker(*hub_, Limits(30, 100), seams);
        pass = worker.RunPass();
        passRunning = false;
    });
    // Once the pass deletes, new records are filed into the old folders, the
    // way filing does: under "mutexconv", creating the folder, by a rename.
    EXPECT_TRUE(WaitUntil([&] { return begun || !passRunning; }, 20000));
    std::vector<std::string> filed;
    for (int n = 0; passRunning; ++n) {
        const int day = 40 + kFolders - 1 - n % kFolders;  // oldest first, as the pass goes
        const std::string from = staging + "/" + std::to_string(n);
        ASSERT_TRUE(sim::WriteRecordFile(from, 1000, false));
        char name[32];
        std::snprintf(name, sizeof name, "N%02d%02d%02d.wav", n / 3600 % 24, n / 60 % 60, n % 60);
        const std::string to = fixture_->DayFolder(day) + "/" + name;
        platform::NamedMutex mutex(std::string(kArchiveMutexName), hub_->locksFolder);
        platform::NamedMutexLock hold(mutex);
        ASSERT_TRUE(hold.Owns());
        platform::MakeFolders(fixture_->DayFolder(day));
        ASSERT_TRUE(platform::RenameNoReplace(from, to));
        filed.push_back(to);
    }
    deleter.join();
    ASSERT_FALSE(filed.empty());
    std::size_t left = 0;
    for (int day = 40; day < 40 + kFolders; ++day) left += platform::ListFolder(fixture_->DayFolder(day)).size();
    for (const auto& path : filed) EXPECT_TRUE(Exists(path)) << path;
    EXPECT_EQ(left, filed.size());  // every record there before the pass is gone
    EXPECT_EQ(pass.deleted, static_cast<std::uint64_t>(kRecords * kFolders));
    std::cout << filed.size() << " records filed during the pass\n";
}
