// The CTI reader over event files written by the simulated CTI source, with
// the worker running in-process on a virtual clock.
#include <fcntl.h>
#include <sys/stat.h>

#include "manager/BillexTh.h"
#include "manager/CtiTh.h"
#include "manager/tests/ManagerFixture.h"
#include "sim/feeds/CtiSource.h"

using namespace manager;
using namespace manager_test;

namespace {

class CtiThTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        fs::create_directories(Folder());
        hub_ = std::make_unique<TForm1>(Root(), clock_);
    }
    void TearDown() override {
        worker_.Stop();
        th_.reset();
        hub_.reset();
        RootFixture::TearDown();
    }
    std::string Folder() const { return (root_ / "PKService").string(); }
    void Start() {
        th_ = std::make_unique<CtiTh>(*hub_);
        worker_.Start("CtiTh", [this](std::stop_token st) { th_->Execute(st); });
        ASSERT_TRUE(WaitUntil([&] { return th_->Watching(); }, 5000));
    }
    // Until no event file is left in the folder and none is being handled:
    // each has been applied (a file is deleted before its event is applied).
    bool Handled() {
        return WaitUntil(
            [&] {
                for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder()))
                    if (shared::CtiKindOfName(n) != shared::CtiEventKind::None) return false;
                return !th_ || !th_->Busy();
            },
            5000);
    }
    bool Play(sim::CtiSource& source, const std::vector<std::string>& words) {
        std::string why;
        return source.Macro(words, &why) && Handled();
    }
    std::vector<CallInfoRow> Rows() {
        std::lock_guard lock(hub_->mutexGetNum);
        return hub_->callInfo.rows;
    }
    void SetLogging(bool on) {
        std::lock_guard lock(hub_->settingsLock);
        hub_->settings.logging = on ? 1 : 0;
    }

    StepClock clock_;
    std::unique_ptr<TForm1> hub_;
    std::unique_ptr<CtiTh> th_;
    platform::Worker worker_;
};

}  // namespace

TEST_F(CtiThTest, AnAnsweredCallReachesTheCallTableAndTheLogWhenItsTrunkLegEnds) {
    SetLogging(true);
    Start();
    sim::CtiSource source({Folder()});
    ASSERT_TRUE(Play(source, {"incoming", "7", "12", "101", "8123"}));
    EXPECT_TRUE(Rows().empty()) << "published, not yet moved";
    clock_.Advance(1500);
    ASSERT_TRUE(Play(source, {"end", "7"}));
    ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 1; }, 5000));
    EXPECT_EQ(Rows()[0], (CallInfoRow{"incoming", "101", "8123", "12", 0, clock_.Now()}));
    const auto log = shared::Cp1251ToUtf8(platform::ReadFile(Manager(kCtiLogName)).value_or(""));
    EXPECT_EQ(log, CtiLogLine(shared::FormatDateTime(clock_.Now()), {"CO12", "12", "101", "incoming", "8123", 0}) +
                       "\r\n");

    // Ended within a second: dropped, and with logging off nothing is logged.
    SetLogging(false);
    ASSERT_TRUE(Play(source, {"outgoing", "8", "3", "205", "8916"}));
    clock_.Advance(1500);
    ASSERT_TRUE(Play(source, {"end", "8"}));
    ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 2; }, 5000));
    EXPECT_EQ(Rows()[1], (CallInfoRow{"8916", "205", "", "3", 0, clock_.Now()}));
    ASSERT_TRUE(Play(source, {"incoming", "9", "14", "102", "8000"}));
    clock_.Advance(500);
    ASSERT_TRUE(Play(source, {"end", "9"}));
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(shared::Cp1251ToUtf8(platform::ReadFile(Manager(kCtiLogName)).value_or("")), log);
}

TEST_F(CtiThTest, FilesWrittenBeforeTheStartAreReadInWriteOrder) {
    sim::CtiSource source({Folder()});
    std::string why;
    ASSERT_TRUE(source.Macro({"cal", "C101", "7"}, &why));
    ASSERT_TRUE(source.Macro({"cal", "Dxyz55", "7", "812"}, &why));
    // The same time on both: the names keep the order.
    for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder())) {
        const timespec t[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (Folder() + "/" + n).c_str(), t, 0), 0);
    }
    Start();
    ASSERT_TRUE(Handled());
    clock_.Advance(1500);
    ASSERT_TRUE(Play(source, {"del", "C101", "7"}));
    ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 1; }, 5000));
    EXPECT_EQ(Rows()[0], (CallInfoRow{"incoming", "55", "812", "C101", 0, clock_.Now()}));
}

TEST_F(CtiThTest, OtherFilesAreLeftAndBadOnesNeverStallTheReader) {
    CtiTh th(*hub_);
    const std::string d = Folder() + "/";
    ASSERT_TRUE(platform::WriteFileAtomic(d + "numberkmVARNET_KM1000001", "note"));
    ASSERT_TRUE(platform::WriteFileAtomic(d + "status1", "anything"));
    ASSERT_TRUE(platform::WriteFileAtomic(d + "cal_empty", ""));
    ASSERT_EQ(::mkfifo((d + "cal_fifo").c_str(), 0600), 0);
    ASSERT_TRUE(platform::WriteFileAtomic(d + "cal_short", shared::FixedWidth("DC12", 50) + "1"));
    const int sleeps = clock_.SleepsBegun();
    for (const char* n : {"numberkmVARNET_KM1000001", "status1", "cal_empty", "cal_fifo", "cal_gone", "cal_short"})
        th.HandleCtiFile(n);
    EXPECT_EQ(clock_.SleepsBegun(), sleeps) << "no retry waited";
    EXPECT_TRUE(platform::FileExists(d + "numberkmVARNET_KM1000001"));
    EXPECT_TRUE(platform::FileExists(d + "cal_fifo"));
    for (const char* n : {"status1", "cal_empty", "cal_short"}) EXPECT_FALSE(platform::FileExists(d + n)) << n;
    EXPECT_NE(shared::Cp1251ToUtf8(ReadLog()).find("CTI: файл события cal_empty пуст; событие не применено"),
              std::string::npos);
    EXPECT_TRUE(th.Pairing().DcMode()) << "a short file is applied, padded with blanks";
    EXPECT_EQ(th.Pairing().Legs().front(), (CtiLeg{"DC12", "1", "", ""}));
}

TEST_F(CtiThTest, TheTableGrowsToFiftyOneRowsWithEntriesFromCti) {
    for (const std::size_t before : {50u, 51u}) {
        {
            std::lock_guard lock(hub_->mutexGetNum);
            hub_->callInfo.Clear();
            for (std::size_t i = 0; i < before; ++i) hub_->callInfo.Append({"", "", "", "old" + std::to_string(i), 0, {}});
        }
        CtiTh th(*hub_);
        sim::CtiSource source({Folder()});
        std::string why;
        ASSERT_TRUE(source.Macro({"incoming", "7", "12", "101", "8123"}, &why));
        for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder())) th.HandleCtiFile(n);
        clock_.Advance(1500);
        ASSERT_TRUE(source.Macro({"end", "7"}, &why));
        for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder())) th.HandleCtiFile(n);
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 51u) << before;
        EXPECT_EQ(rows.front().co, before == 50 ? "old0" : "old1");
        EXPECT_EQ(rows.back().co, "12");
    }

    // A reader whose number source has ended moves nothing more.
    CtiTh retired(*hub_);
    sim::CtiSource source({Folder()}, 100);
    std::string why;
    ASSERT_TRUE(source.Macro({"incoming", "8", "13", "102", "8000"}, &why));
    for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder())) retired.HandleCtiFile(n);
    clock_.Advance(1500);
    ASSERT_TRUE(source.Macro({"end", "8"}, &why));
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto& n : platform::FolderFeed::ListOldestFirst(Folder())) retired.HandleCtiFile(n, stopped.get_token());
    EXPECT_EQ(Rows().back().co, "12");
}

TEST(CtiLogLineTest, ColumnsAreTwentyCharacters) {
    const CtiEntry e{"CO" + std::string(23, '1'), "", "101", "incoming", "Иванов", 1};
    const std::string line = CtiLogLine("05.03.2024 08:00:00", e);
    EXPECT_EQ(line, "05.03.2024 08:00:00 " + std::string("CO") + std::string(18, '1') + shared::FixedWidth("101", 20) +
                        shared::FixedWidth("incoming", 20) + "Иванов" + std::string(14, ' ') +
                        shared::FixedWidth("1", 20));
}
