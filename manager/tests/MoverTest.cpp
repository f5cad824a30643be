#include <set>
#include <thread>

#include "manager/MoveFileTh.h"
#include "manager/RecordFilter.h"
#include "manager/ServiceTh.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/IndexDb.h"
#include "platform/acm/WaveFormat.h"
#include "shared/ArchiveLayout.h"
#include "shared/PlayNotice.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/SegmentFile.h"
#include "shared/WavHeader.h"

using namespace manager;
using namespace manager_test;
namespace acm = platform::acm;

namespace {

const std::string kKt = "VARNET01T000001";
const std::string kKs = "VARNET01S000002";
const std::string kKm = "VARNET01M000003";
const std::string kKvo = "VARNET01V000004";
const shared::DateTime kStart{2024, 3, 5, 10, 0, 0};

std::string NameOf(const std::string& serial, const std::string& channel, int second = 0) {
    shared::RecordingFileName n;
    n.state = '0';
    n.start = kStart.AddSeconds(second);
    n.serial = serial;
    n.channel = channel;
    return n.Make();
}

// A recording as the recording service writes it: the 44-byte header for KM
// lines, the 46-byte one for the others, then `total` bytes in all.
std::string RecordingBytes(const shared::WavFormat& format, std::uint64_t total) {
    const auto form = format == shared::WavFormat::Pcm8Mono() ? shared::WavHeaderForm::Short44
                                                              : shared::WavHeaderForm::Long46;
    const std::size_t header = static_cast<std::size_t>(form);
    auto bytes = shared::MakeWavHeader(form, format, static_cast<std::uint32_t>(total - header));
    std::string out(bytes.begin(), bytes.end());
    for (std::uint64_t i = header; i < total; ++i) out.push_back(static_cast<char>(0xD5 ^ (i & 0x0F)));
    return out;
}

shared::WaveFormatBlock Block(const acm::WaveFormat& f) {
    return *shared::WaveFormatBlock::FromBytes(f.Serialize());
}

struct Row {
    std::string co, date, time, length, ext;
    std::int64_t iext;
    std::string number, callerId;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.co << "|" << r.date << "|" << r.time << "|" << r.length << "|" << r.ext << "|" << r.iext
             << "|" << r.number << "|" << r.callerId;
}

class MoverTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        fs::create_directories(Manager("TempData"));
        fs::create_directories(Archive());
        fs::create_directories(Db());
        RegisterUnit(Manager(), shared::RegisterKind::KT, 0, kKt, {"Линия 1", "Л/2"});
        RegisterUnit(Manager(), shared::RegisterKind::KS, 0, kKs, {"CO1"}, '-');
        RegisterUnit(Manager(), shared::RegisterKind::KM, 0, kKm, {"km1", "km2"});
        RegisterUnit(Manager(), shared::RegisterKind::KVO, 0, kKvo, {"ip1", "ip2", "ip3"});
    }

    std::string Archive() const { return root_.string() + "/archive"; }
    std::string Db() const { return root_.string() + "/db"; }
    std::string Temp(const std::string& name = {}) const { return Manager("TempData/" + name); }
    std::string Day(const std::string& file) const { return Archive() + "/VoiceData/20240305/" + file; }

    ManagerSettings Plain() const {
        ManagerSettings s;
        s.archiveRoot = Archive();
        s.minDuration = 1;
        s.monoFormat = Block(acm::WaveFormat::Pcm(1, 8));
        s.stereoFormat = Block(acm::WaveFormat::ALaw(2));
        s.writeDatabase = 1;
        s.databaseFolder = Db();
        return s;
    }

    void Drop(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(platform::WriteFileAtomic(Temp(name), bytes));
    }

    // Runs one mover as the watcher would start it, moving the clock on
    // whenever it sleeps (the correlation passes), until it is done.
    void File(TForm1& hub, StepClock& clock, const std::string& name) {
        const auto recording = HandOverOf(hub.managerFolder, name);
        ASSERT_TRUE(recording) << name;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            MoveFileTh(hub, *recording).Execute({});
            done = true;
            clock.Poke();
        });
        for (int seen = 0; !done;) {
            ASSERT_TRUE(clock.WaitForSleep(seen, [&] { return done.load(); }));
            seen = clock.SleepsBegun();
            if (!done) clock.Advance(kPassDelayMs);
        }
        worker.join();
    }

    std::vector<Row> Rows() {
        std::vector<Row> rows;
        auto db = platform::IndexDb::Open(Db());
        if (!db) return rows;
        db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) {
            rows.push_back({r.co, r.date, r.time, r.length, r.ext, r.iext, r.number, r.callerId});
        });
        return rows;
    }

    std::vector<std::string> TempNames() {
        std::vector<std::string> names;
        for (const auto& e : platform::ListFolder(Temp())) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<shared::PlayNotice> Notice(int n) {
        const auto bytes = platform::ReadFile(Temp(shared::PlayNoticeName(n)));
        return bytes ? shared::PlayNotice::Parse(*bytes) : std::nullopt;
    }
};

}  // namespace

TEST_F(MoverTest, TooShortRecordingsAreDeletedLongerOnesFiled) {
    struct Case {
        std::string serial, channel;
        std::int32_t minDuration;
        std::uint64_t size;
        bool kept;
    };
    const Case cases[] = {
        {kKt, "11", 0, 44 + 16000, false}, {kKt, "11", 0, 44 + 16001, true},
        {kKt, "11", 1, 44 + 16000, false}, {kKt, "11", 3, 44 + 48000, false},
        {kKt, "11", 3, 44 + 48001, true},  {kKm, "1", 0, 8044, false},
        {kKm, "1", 0, 8045, true},         {kKm, "1", 2, 44 + 16000, false},
        {kKm, "1", 2, 44 + 16001, true},
    };
    StepClock clock;
    TForm1 hub(Root(), clock);
    int second = 0;
    for (const auto& c : cases) {
        ManagerSettings s = Plain();
        s.minDuration = c.minDuration;
        s.writeDatabase = 0;
        hub.settings = s;
        const std::string name = NameOf(c.serial, c.channel, ++second);
        const auto format = c.serial == kKm ? shared::WavFormat::Pcm8Mono() : shared::WavFormat::ALawStereo();
        Drop(name, RecordingBytes(format, c.size));
        File(hub, clock, name);
        const std::string line = c.serial == kKm ? "km1" : "Линия 1";
        const std::string archived = Day(line + shared::ArchiveTime(kStart.AddSeconds(second)) + ".wav");
        EXPECT_EQ(fs::exists(archived), c.kept) << c.serial << " " << c.size;
        EXPECT_FALSE(fs::exists(Temp(name))) << c.serial << " " << c.size;
        if (c.kept) {
            EXPECT_EQ(platform::FileSize(archived), c.size + shared::kRecordTailSize);
        }
    }
}

TEST_F(MoverTest, LinkInTempDataIsNeitherFollowedNorFiled) {
    // A link with a recording's name, to a file elsewhere (as stereo as
    // recorded and converted to the KM archive format).
    const std::string outside = root_.string() + "/outside.wav";
    const std::string bytes = RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 3 * 16000);
    ASSERT_TRUE(platform::WriteFileAtomic(outside, bytes));
    const std::string name = NameOf(kKt, "11");
    fs::create_symlink(outside, Temp(name));
    StepClock clock(kStart.AddSeconds(20).ToUnixMs());
    TForm1 hub(Root(), clock);
    hub.settings = Plain();
    File(hub, clock, name);
    EXPECT_TRUE(platform::ReadFile(outside) == bytes);  // nothing appended
    EXPECT_FALSE(fs::exists(Day("")) && !fs::is_empty(Day("")));
    EXPECT_TRUE(fs::is_symlink(Temp(name)));
}

TEST_F(MoverTest, FilesWithNumbersTrailerNoticeAndRowAndConvertsButG729) {
    StepClock clock;
    TForm1 hub(Root(), clock);
    ManagerSettings s = Plain();
    s.stereoFormat = Block(acm::WaveFormat::ImaAdpcm(2));
    hub.settings = s;
    hub.kmNumberTable = {{kKm, "2", "84950001122", 1}};
    hub.ipNumberTable = {{"05.03.2024 10 00 00", kKvo, "03", "201", "84957777777", "1"}};

    // An analog line: its last number note, PCM as the archive format.
    const std::string km = NameOf(kKm, "2");
    Drop(km, RecordingBytes(shared::WavFormat::Pcm8Mono(), 44 + 3 * 8000));
    // A VoIP call in G.729: 3 s at 2000 bytes a second (smaller than a
    // second of analog audio), kept as recorded.
    const std::string ip = NameOf(kKvo, "3");
    Drop(ip, RecordingBytes(shared::WavFormat::G729Stereo(), 46 + 3 * 2000));
    // A KT call of the same moment: converted into the archive format.
    const std::string kt = NameOf(kKt, "12");
    Drop(kt, RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 2 * 16000));
    for (const auto& name : {km, ip, kt}) File(hub, clock, name);

    struct Expected {
        std::string file;
        std::uint16_t tag;
        std::string number, ext, callerId;
        std::string channel, line, duration;
    };
    const Expected expected[] = {
        {"km2100000.wav", 1, "", "", "84950001122", "02", "km2", "00 00 03"},
        {"ip3100000.wav", 0x83, "incoming", "201", "84957777777", "03", "ip3", "00 00 03"},
        {"Л02100000.wav", 0x11, "", "", "", "12", "Л/2", "00 00 02"},
    };
    const std::string serials[] = {kKm, kKvo, kKt};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.file);
        const auto bytes = platform::ReadFile(Day(e.file));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[20]) | static_cast<std::uint8_t>((*bytes)[21]) << 8,
                  e.tag);
        const auto tail = shared::ParseRecordTail(std::string_view(*bytes).substr(bytes->size() - 200));
        ASSERT_TRUE(tail);
        EXPECT_EQ(shared::TrimCopy(tail->number), e.number);
        EXPECT_EQ(shared::TrimCopy(tail->extensions), e.ext);
        EXPECT_EQ(shared::TrimCopy(tail->callerId), e.callerId);
        const auto notice = Notice(static_cast<int>(i) + 1);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->serial, serials[i]);
        EXPECT_EQ(notice->channel, e.channel);
        EXPECT_EQ(notice->lineName, e.line);
        EXPECT_EQ(notice->start, "05.03.2024 10 00 00");
        EXPECT_EQ(notice->duration, e.duration);
        EXPECT_EQ(notice->tail, shared::BuildRecordTail(e.number, e.ext, e.callerId));
    }
    EXPECT_TRUE(hub.kmNumberTable.empty());
    EXPECT_TRUE(hub.ipNumberTable.empty());
    const std::vector<Row> rows{
        {"km2", "20240305", "10:00:00", "00:00:03", "", 0, "", "84950001122"},
        {"ip3", "20240305", "10:00:00", "00:00:03", "201", 0, "incoming", "84957777777"},
        {"Л/2", "20240305", "10:00:00", "00:00:02", "", 0, "", ""},
    };
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(TempNames(), (std::vector<std::string>{"play1", "play2", "play3"}));
}

TEST_F(MoverTest, TransferredCallsAreSplitOrIndexedPerExtension) {
    // An incoming trunk call on line CO1 that went to 101, then 102, then 103.
    struct Case {
        std::string what;
        std::int32_t numberSource;
        std::uint8_t split;
        std::int32_t recordMode;
        std::string exceptList, onlyList;
        std::vector<std::string> archived;  // in the day folder
        std::vector<Row> rows;
        std::vector<std::string> noticeStarts;
    };
    const Case cases[] = {
        {"CTI, split: one piece per leg, the excepted leg deleted",
         kNumbersFromCti,
         1,
         kRecordAllExcept,
         "102",
         "",
         {"CO1100000.wav", "CO1100010.wav"},
         {{"CO1", "20240305", "10:00:00", "00:00:04", "101", 0, "incoming", "4951112233"},
          {"CO1", "20240305", "10:00:10", "00:00:10", "103", 1, "incoming", "4951112233"}},
         {"05.03.2024 10 00 00", "05.03.2024 10 00 10"}},
        {"CTI, not split: one file, a row per leg with its own length",
         kNumbersFromCti,
         0,
         kRecordAllExcept,
         "",
         "",
         {"CO1100000.wav"},
         {{"CO1", "20240305", "10:00:00", "00:00:04", "101", 0, "incoming", "4951112233"},
          {"CO1", "20240305", "10:00:04", "00:00:06", "102", 2, "incoming", "4951112233"},
          {"CO1", "20240305", "10:00:10", "00:00:10", "103", 2, "incoming", "4951112233"}},
         {"05.03.2024 10 00 00"}},
        {"billing: one file, the further legs a second apart without length",
         kNumbersFromBilling,
         1,
         kRecordOnlyListed,
         "",
         "103",
         {"CO1100000.wav"},
         {{"CO1", "20240305", "10:00:00", "00:00:20", "101", 0, "incoming", "4951112233"},
          {"CO1", "20240305", "10:00:01", "00:00:00", "102", 2, "incoming", "4951112233"},
          {"CO1", "20240305", "10:00:02", "00:00:00", "103", 2, "incoming", "4951112233"}},
         {"05.03.2024 10 00 00"}},
        {"billing, no leg listed: deleted", kNumbersFromBilling, 0, kRecordOnlyListed, "", "999", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Archive() + "/VoiceData");
        fs::remove_all(Db());
        fs::create_directories(Db());
        for (const auto& e : fs::directory_iterator(Temp())) fs::remove(e.path());

        StepClock clock(kStart.AddSeconds(20).ToUnixMs());
        TForm1 hub(Root(), clock);
        ManagerSettings s = Plain();
        s.numberSource = c.numberSource;
        s.splitTransferred = c.split;
        s.recordMode = c.recordMode;
        s.exceptList = c.exceptList;
        s.onlyList = c.onlyList;
        hub.settings = s;
        for (const auto& [ext, at] : {std::pair{"101", 4}, {"102", 10}, {"103", 15}})
            hub.callInfo.Append({"incoming", ext, "4951112233", "CO1", 1, kStart.AddSeconds(at)});
        const std::string name = NameOf(kKs, "1");
        Drop(name, RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 20 * 16000));
        File(hub, clock, name);

        std::vector<std::string> archived;
        if (fs::exists(Day(""))) {
            for (const auto& e : fs::directory_iterator(Day("")))
                archived.push_back(e.path().filename().string());
        }
        std::sort(archived.begin(), archived.end());
        EXPECT_EQ(archived, c.archived);
        EXPECT_EQ(Rows(), c.rows);
        std::vector<std::string> notices, left;
        for (const auto& n : TempNames()) {
            if (shared::PlayNoticeSlot(n))
                notices.push_back(Notice(static_cast<int>(*shared::PlayNoticeSlot(n)))->start);
            else
                left.push_back(n);
        }
        EXPECT_EQ(notices, c.noticeStarts);
        EXPECT_EQ(left, std::vector<std::string>{});  // pieces filed or deleted, nothing left behind
        EXPECT_TRUE(hub.callInfo.rows.empty());
    }
}

namespace {

class WatchedFilingTest : public MoverTest {
  protected:
    shared::UserSettings Data(const std::string& archive) const {
        shared::UserSettings s;
        s.users = {{"admin", "", "", "", true, true, true, true}};
        s.archiveRoot = archive;
        s.minDuration = 1;
        s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
        s.stereoFormat = Block(acm::WaveFormat::ImaAdpcm(2));
        s.writeDatabase = 1;
        s.databaseFolder = Db();
        return s;
    }
    // As the recording service finishes a call: written as "3...", renamed to "0...".
    void Finish(const std::string& name, const std::string& bytes) {
        Drop(shared::WithState(name, '3'), bytes);
        fs::rename(Temp(shared::WithState(name, '3')), Temp(name));
    }
    bool Finished(const std::string& name) { return !fs::exists(Temp(name)); }
    std::string Log() { return shared::Cp1251ToUtf8(ReadLog()); }
};

}  // namespace

TEST_F(WatchedFilingTest, LooksThroughTempDataAtStartAndNeverFilesARecordingTwice) {
    WriteData(Data(Archive()));
    std::set<std::string> expected;
    for (int second = 1; second <= 12; ++second) {
        Drop(NameOf(kKt, "11", second), RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 30 * 16000));
        expected.insert("Линия 1" + shared::ArchiveTime(kStart.AddSeconds(second)) + ".wav");
    }
    TForm1 hub(Root());
    hub.FormCreate();
    // Rescans while the movers run must not start a second mover for any file
    // (a second conversion would file it again under the next free second).
    EXPECT_TRUE(WaitUntil(
        [&] {
            hub.Watcher().RequestRescan();
            const auto names = TempNames();
            return hub.moveFileThreads.Reap() == 0 &&
                   std::none_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '0'; });
        },
        20000));
    hub.Shutdown();
    std::set<std::string> archived;
    for (const auto& e : fs::directory_iterator(Day(""))) archived.insert(e.path().filename().string());
    EXPECT_EQ(archived, expected);
    EXPECT_EQ(Rows().size(), expected.size());
    EXPECT_EQ(Log(), "");  // no mover ever found its file taken by another
}

TEST_F(WatchedFilingTest, PiecesOfASplitRecordingLeftInTempDataAreFiledAtStart) {
    // A crash came after the split and before the pieces were filed.
    WriteData(Data(Archive()));
    const std::string recording = NameOf(kKt, "11");
    const std::string first = shared::FirstSegmentFileName(recording);
    const std::string second = *shared::SegmentFileName(recording, kStart.AddSeconds(2));
    for (const auto& [name, audio] : {std::pair{first, 2u * 16000}, {second, 3000u}}) {
        const auto header = shared::SegmentHeader(false, audio);
        Drop(name, std::string(header.begin(), header.end()) + std::string(audio, '\xD5'));
    }
    TForm1 hub(Root());
    hub.FormCreate();
    EXPECT_TRUE(WaitUntil(
        [&] { return fs::exists(Day("Линия 1100000.wav")) && fs::exists(Day("Линия 1100002.wav")); }, 20000))
        << Log();
    EXPECT_TRUE(WaitUntil([&] { return Finished(first) && Finished(second); }, 10000));
    hub.Shutdown();
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(WatchedFilingTest, KeepsRecordingsUntilTheArchiveIsThereAndFilesUnknownUnits) {
    const std::string later = root_.string() + "/later";
    WriteData(Data(later));
    TForm1 hub(Root());
    hub.FormCreate();
    const std::string known = NameOf(kKt, "11");
    const std::string stranger = NameOf("VARNET01T777777", "12", 1);
    Finish(known, RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 2 * 16000));
    Finish(stranger, RecordingBytes(shared::WavFormat::ALawStereo(), 46 + 2 * 16000));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("оставлена в TempData") != std::string::npos; }, 10000))
        << Log();
    ASSERT_TRUE(WaitUntil([&] { return !hub.InHand(known) && !hub.InHand(stranger); }, 10000));
    EXPECT_TRUE(fs::exists(Temp(known)));
    EXPECT_TRUE(fs::exists(Temp(stranger)));

    // The folder is there again: the next settings load files both.
    fs::create_directories(later);
    WriteData(Data(later));
    const std::string day = later + "/VoiceData/20240305/";
    EXPECT_TRUE(WaitUntil(
        [&] { return fs::exists(day + "Линия 1100000.wav") && fs::exists(day + "100001.wav"); }, 20000))
        << Log();
    // The archive file appears before the mover removes the recording.
    EXPECT_TRUE(WaitUntil([&] { return Finished(known) && Finished(stranger); }, 10000));
    EXPECT_NE(Log().find("не найдено в файлах регистрации"), std::string::npos);
    hub.Shutdown();
}
