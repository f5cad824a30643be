// The billing import over files made by the simulated billing program's
// writer, with the worker running in-process on a virtual clock.
#include <sys/stat.h>

#include "manager/BillexTh.h"
#include "manager/tests/ManagerFixture.h"
#include "sim/feeds/BillexWriter.h"

using namespace manager;
using namespace manager_test;
using shared::BillingRecord;

namespace {

class BillexThTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        fs::create_directories(Folder());
    }
    void TearDown() override {
        worker_.Stop();
        th_.reset();
        hub_.reset();
        RootFixture::TearDown();
    }
    std::string Folder() const { return (root_ / "billex").string(); }
    TForm1& Hub() {
        if (!hub_) hub_ = std::make_unique<TForm1>(Root(), clock_);
        return *hub_;
    }
    void Start() {
        th_ = std::make_unique<BillexTh>(Hub(), Folder(), BillexOptions{.pollMs = 0, .retryMs = 1000});
        worker_.Start("BillexTh", [this](std::stop_token st) { th_->Execute(st); });
        ASSERT_TRUE(WaitUntil([&] { return th_->Watching(); }, 5000));
    }
    std::vector<CallInfoRow> Rows() {
        std::lock_guard lock(Hub().mutexGetNum);
        return Hub().callInfo.rows;
    }
    bool WaitRows(std::size_t n) {
        return WaitUntil([&] { return Rows().size() >= n; }, 5000) && Rows().size() == n;
    }
    CallInfoRow RowOf(const BillingRecord& r) {
        return {r.number, r.ext, r.callerId, r.co, r.incoming ? 1 : 0, clock_.Now()};
    }
    std::string Log() { return shared::Cp1251ToUtf8(ReadLog()); }

    static BillingRecord Record(int serial, const std::string& co = "101", const std::string& ext = "201",
                                bool incoming = false) {
        return sim::SampleBillingRecord(serial, co, ext, "8916" + std::to_string(serial), incoming,
                                        incoming ? "8495" + std::to_string(serial) : "");
    }
    static std::vector<BillingRecord> Records(int from, int count) {
        std::vector<BillingRecord> out;
        for (int i = 0; i < count; ++i) out.push_back(Record(from + i));
        return out;
    }

    StepClock clock_;
    std::unique_ptr<TForm1> hub_;
    std::unique_ptr<BillexTh> th_;
    platform::Worker worker_;
};

}  // namespace

TEST_F(BillexThTest, OnlyCallsAddedAfterTheStartArePushedTheNewestTenAtMost) {
    sim::BillexWriter writer(Folder());
    ASSERT_TRUE(writer.Create(Records(1, 100)));
    Start();

    const auto one = Record(101, "102", "202");
    ASSERT_TRUE(writer.Append({one}));
    ASSERT_TRUE(WaitRows(1)) << "the 100 calls there at the start are not pushed";
    EXPECT_EQ(Rows()[0], RowOf(one));

    const auto twelve = Records(102, 12);
    ASSERT_TRUE(writer.Append(twelve));
    ASSERT_TRUE(WaitRows(11));
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Rows()[1 + k], RowOf(twelve[11 - k])) << "newest first, " << k;

    const auto incoming = Record(114, "103", "203", true);
    ASSERT_TRUE(writer.Append({incoming}));
    ASSERT_TRUE(WaitRows(12));
    EXPECT_EQ(Rows().back(), RowOf(incoming));
    EXPECT_EQ(Rows().back().direction, 1);
    EXPECT_EQ(Rows()[0].direction, 0);

    writer.SetEndMark(false);
    const auto noMark = Record(115);
    ASSERT_TRUE(writer.Append({noMark}));
    ASSERT_TRUE(WaitRows(13));
    EXPECT_EQ(Rows().back(), RowOf(noMark));
    writer.Close();
    EXPECT_NE(Log().find(" Старт BillexTh "), std::string::npos);
}

TEST_F(BillexThTest, TheTableIsKnownByNameWithoutCaseAndNothingElseIsRead) {
    sim::BillexWriter upper(Folder(), "CALLS.DBF");
    sim::BillexWriter backup(Folder(), "Calls.dbf.bak");
    fs::create_directories(Folder() + "/sub");
    sim::BillexWriter deeper(Folder() + "/sub", "Calls.dbf");
    for (auto* w : {&upper, &backup, &deeper}) ASSERT_TRUE(w->Create(Records(1, 3)));
    Start();
    ASSERT_TRUE(backup.Append({Record(50)}));
    ASSERT_TRUE(deeper.Append({Record(51)}));
    const auto mine = Record(52);
    ASSERT_TRUE(upper.Append({mine}));
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(Rows()[0], RowOf(mine));
    EXPECT_EQ(Log().find("Ошибка доступа"), std::string::npos) << "the start found CALLS.DBF";
}

TEST_F(BillexThTest, SmallHalfWrittenAndRewrittenTablesPushEachNewCallOnce) {
    sim::BillexWriter writer(Folder());
    ASSERT_TRUE(writer.Create(Records(1, 3)));
    Start();
    const auto fourth = Record(4);
    ASSERT_TRUE(writer.Append({fourth}));
    ASSERT_TRUE(WaitRows(1)) << "a table of 3 calls: only the one appended";
    EXPECT_EQ(Rows()[0], RowOf(fourth));

    // Half of a record written: nothing until it is whole and counted.
    const auto half = Record(5);
    ASSERT_TRUE(writer.AppendPart(half, 70));
    ASSERT_TRUE(writer.Append({half}));
    ASSERT_TRUE(WaitRows(2));
    const auto after = Record(6);
    ASSERT_TRUE(writer.Append({after}));
    ASSERT_TRUE(WaitRows(3));
    EXPECT_EQ(Rows()[1], RowOf(half));
    EXPECT_EQ(Rows()[2], RowOf(after));

    // Rewritten into a new, shorter file: its calls are not imported.
    ASSERT_TRUE(writer.Create(Records(200, 2)));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("переписан или сжат") != std::string::npos; }, 5000));
    const auto next = Record(300);
    ASSERT_TRUE(writer.Append({next}));
    ASSERT_TRUE(WaitRows(4));
    EXPECT_EQ(Rows()[3], RowOf(next));
}

TEST_F(BillexThTest, ATableThatCannotBeReadIsLoggedWithoutWaiting) {
    const std::string path = Folder() + "/Calls.dbf";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* logged;
    } cases[] = {
        {"missing", [] {}, ". Файл не существует."},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ". Файл существует."},
        {"a folder", [&] { fs::create_directory(path); }, ". Файл существует."},
        {"a link", [&] {
             WriteRaw("target", shared::EncodeCallsDbf(Records(1, 2), {}));
             fs::create_symlink(Manager("target"), path);
         },
         ". Файл существует."},
    };
    for (const auto& c : cases) {
        fs::remove_all(path);
        fs::remove(Manager("PKManager.log"));
        c.make();
        BillexTh th(Hub(), Folder());
        th.HandleBillingChange("Calls.dbf");
        th.HandleBillingChange("Calls.dbf");
        const std::string line = " Ошибка доступа к файлу " + path + c.logged;
        const std::string log = Log();
        const auto first = log.find(line);
        ASSERT_NE(first, std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find(line, first + 1), std::string::npos) << c.what << ": a line for each try";
    }

    // Records of another length: not the billing table, said once.
    fs::remove_all(path);
    std::string other = shared::EncodeCallsDbf(Records(1, 2), {});
    other[10] = 100;
    WriteRaw("x", other);
    fs::rename(Manager("x"), path);
    BillexTh th(Hub(), Folder());
    th.ReadBillingRecords("Calls.dbf", 1, false);
    other += std::string(100, ' ');
    WriteRaw("x", other);
    fs::rename(Manager("x"), path);
    th.HandleBillingChange("Calls.dbf");
    th.HandleBillingChange("calls.DBF");
    const std::string log = Log();
    const auto at = log.find("не является таблицей вызовов Billex: длина записи 100 байт");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("не является таблицей", at + 1), std::string::npos);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(BillexThTest, EachCompleteLineOfThePbxLogPushesItsLineAndExtension) {
    sim::BillexWriter writer(Folder());
    ASSERT_TRUE(writer.AppendPbxLine({{}, "299", "99", "1", 1}));  // there before the start
    Start();
    ASSERT_TRUE(writer.AppendPbxLine({{}, "205", "12", "89160000000", 75}));
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(Rows()[0], (CallInfoRow{"", "205", "", "12", 0, clock_.Now()}));
    EXPECT_NE(Log().find(shared::FormatDateTime(clock_.Now()) + " 12 205  \r\n"), std::string::npos) << Log();

    const std::string line = shared::EncodePbxCollectLine({{}, "206", "13", "1", 1});
    ASSERT_TRUE(writer.AppendPbxText(line.substr(0, 40)));
    ASSERT_TRUE(writer.AppendPbxText(line.substr(40)));
    ASSERT_TRUE(WaitRows(2));
    // Only the last line is read: lines written between two reads count once.
    ASSERT_TRUE(writer.AppendPbxText(std::string(250, 'x') + "\r\n"));
    ASSERT_TRUE(WaitRows(3));
    EXPECT_EQ(Rows()[1].co, "13") << "a line written in two parts pushes once, when whole";
    EXPECT_EQ(Rows()[2], (CallInfoRow{"", "", "", "", 0, clock_.Now()})) << "too few fields";

    BillexTh idle(Hub(), (root_ / "nowhere").string());
    idle.ReadPbxCollectTail(shared::kPbxCollectName, true);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(BillexThTest, TheTableKeepsFiftyRowsAndAStoppedImportAddsNone) {
    {
        std::lock_guard lock(Hub().mutexGetNum);
        for (int i = 0; i < 50; ++i) Hub().callInfo.Append({"", "", "", "old" + std::to_string(i), 0, {}});
    }
    sim::BillexWriter writer(Folder());
    ASSERT_TRUE(writer.Create(Records(1, 1)));
    Start();
    const auto r = Record(2);
    ASSERT_TRUE(writer.Append({r}));
    ASSERT_TRUE(WaitUntil([&] { return Rows().back() == RowOf(r); }, 5000));
    EXPECT_EQ(Rows().size(), 50u);
    EXPECT_EQ(Rows().front().co, "old1");

    worker_.Stop();
    BillexTh retired(Hub(), Folder());
    retired.ReadBillingRecords("Calls.dbf", 1, false);
    ASSERT_TRUE(writer.Append({Record(3)}));
    std::stop_source stopped;
    stopped.request_stop();
    retired.HandleBillingChange("Calls.dbf", stopped.get_token());
    EXPECT_EQ(Rows().back(), RowOf(r));
}
