#include <gtest/gtest.h>

#include <set>

#include "shared/AnnouncementSettings.h"
#include "shared/ConsoleListFile.h"
#include "shared/ConsoleProtocol.h"
#include "shared/FixedField.h"

namespace console = shared::console;

namespace {

TEST(FixedField, WritesAndReadsTheWireBytes) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string bytes;
    };
    const Case cases[] = {
        {"abc", 5, std::string("abc\0\0", 5)},
        {"abcdef", 5, "abcde"},
        {"", 3, std::string(3, '\0')},
        {"a", 2, std::string("a\0", 2)},
        {"Линия", 6, std::string("\xCB\xE8\xED\xE8\xFF\0", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::TextToField(c.text, c.width), c.bytes) << c.text;

    struct Read {
        std::string bytes, text;
    };
    const Read reads[] = {{std::string("a\0bcd", 5), "a"}, {" ab  ", "ab"}, {"abcde", "abcde"},
                          {std::string(4, '\0'), ""}};
    for (const auto& r : reads) EXPECT_EQ(shared::FieldToText(r.bytes), r.text);
}

TEST(FixedField, TextHelpers) {
    EXPECT_EQ(shared::SecondsToText(59), "00:00:59");
    EXPECT_EQ(shared::SecondsToText(3600), "01:00:00");
    EXPECT_EQ(shared::SecondsToText(100000), "27:46:40");
    EXPECT_EQ(shared::PadText("abc", 5), "abc  ");
    EXPECT_EQ(shared::PadText("abcdef", 5), "abcde");
}

TEST(FixedField, ReaderFailsOnShortInputAndBadNumbers) {
    shared::FieldWriter w;
    w.Number(42, 10);
    w.Text("x1", 10);
    shared::FieldReader r(w.Bytes());
    EXPECT_EQ(r.Number(10), 42);
    EXPECT_EQ(r.Number(10), 0);
    EXPECT_FALSE(r.Ok());
    shared::FieldReader shortOne(std::string("12", 2));
    shortOne.Text(10);
    EXPECT_FALSE(shortOne.Ok());
    EXPECT_EQ(shortOne.Text(1), "");  // every read after a failure fails too
}

TEST(ConsoleProtocol, TablesHoldEachLetterOnceAndAreCaseSensitive) {
    std::set<char> letters;
    for (const auto& r : console::Requests()) EXPECT_TRUE(letters.insert(r.letter).second) << r.letter;
    EXPECT_EQ(console::FindRequest('a')->admission, console::Admission::AnyPeer);
    EXPECT_STREQ(console::FindRequest('e')->name, "ChangePassword");
    EXPECT_EQ(console::FindRequest('A'), nullptr);
    EXPECT_EQ(console::FindPush('e')->ack, console::Ack::None);
    EXPECT_EQ(console::FindPush('h')->ack, console::Ack::OneByte);
    EXPECT_EQ(console::LetterField('a'), std::string("a\0", 2));
}

console::LoginReply SampleReply() {
    console::LoginReply x;
    x.languageNames = {"Русский", "English"};
    x.languageTexts = {"Да", "Yes", "Нет", "No"};
    x.users = {{"admin", "секрет", true, true, "", true, true, "Администратор"},
               {"оператор", "", true, false, "101;105-107", false, true, ""}};
    console::LoginLineEntry a{true, "VARNET_KT100005", false, "Линия 11", true, std::nullopt, true};
    console::LoginLineEntry b{false, "VARNET_KM400001", false, "101", false,
                              console::CtiCall{"84951234567", "101", "1"}, false};
    x.lines = {a, b};
    x.settings.archiveRoot = "/srv/архив";
    x.settings.minDuration = 3;
    x.settings.numberSource = 2;
    x.settings.monoFormat = shared::WavFormat::Pcm8Mono();
    x.settings.stereoFormat = shared::WavFormat::ALawStereo();
    x.monoCodecs = {{shared::WavFormat::Pcm8Mono(), "PCM (8000 Гц; 8 бит; Моно)"}};
    x.kvoDevices.push_back({"VARNET_V00000001", {"192.168.1.10", "0A.1B.2C.3D.4E.5F", "10.0.0.1", "", "", 2}, "",
                            {"1", "2", "", "", "", "", "", "8"}});
    console::KmDeviceEntry km;
    km.deviceId = "VARNET_KM400001";
    km.announcementPaths[1] = "/srv/a.wav";
    km.delays = {0, 0, 7, 0};
    x.kmDevices = {km};
    x.ksDevices = {{"VARNET_KS0S0001", {}, 3}};
    x.ktDevices = {{"VARNET_KT0S0001", {}}};
    x.ksPatterns = {{"VARNET_KS0S0001", "256", "256", "+", false}};
    x.kmSync = {{"VARNET_KM400001", false}};
    x.ktSync = {{"VARNET_KT100005", true}};
    x.sql = {"SRV", 1, "sa", "pw"};
    return x;
}

TEST(ConsoleProtocol, LoginReplyRoundTrips) {
    const auto reply = SampleReply();
    const std::string bytes = console::EncodeLoginReply(reply);
    const auto back = console::DecodeLoginReply(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, reply);
    // The answer a console sees: "1" and the reply, "0", or nothing.
    EXPECT_EQ(console::DecodeLoginAnswer("1" + bytes).outcome, console::LoginOutcome::Accepted);
    EXPECT_EQ(console::DecodeLoginAnswer("0").outcome, console::LoginOutcome::Refused);
    EXPECT_EQ(console::DecodeLoginAnswer("").outcome, console::LoginOutcome::NoAnswer);
    EXPECT_EQ(console::DecodeLoginAnswer("1" + bytes.substr(0, bytes.size() - 1)).outcome,
              console::LoginOutcome::Malformed);
}

TEST(ConsoleProtocol, DecoderRefusesCountsAboveTheirBound) {
    shared::FieldWriter w;
    w.Number(console::Limits::kLanguages + 1, 10);
    EXPECT_FALSE(console::DecodeLoginReply(w.Bytes()));
    shared::FieldWriter n;
    n.Number(-1, 10);
    EXPECT_FALSE(console::DecodeLoginReply(n.Bytes()));
}

TEST(ConsoleProtocol, SaveSettingsRoundTripsInItsOwnOrder) {
    console::SaveSettingsRequest q;
    q.settings.startWithConsole = true;
    q.settings.archiveRoot = "/a";
    q.settings.numberSource = 3;
    q.settings.monoFormat = shared::WavFormat::Pcm8Mono();
    q.settings.serviceAutostart = true;
    q.syncDevice = "VARNET_KS0S0001";
    q.namingFlag = true;
    q.sqlServer = "SRV";
    q.sqlPassword = "x=y";
    shared::FieldWriter w;
    console::EncodeSaveSettings(w, q);
    // 1+1+500+1+500+10+10+10+1+1+1+500+500+1+500+500+60+60+1+30+1+50+1+50+50
    EXPECT_EQ(w.Bytes().size(), 3340u);
    shared::FieldReader r(w.Bytes());
    EXPECT_EQ(console::DecodeSaveSettings(r), q);
    EXPECT_TRUE(r.AtEnd());
}

TEST(ConsoleListFile, BytesAndDamagedFiles) {
    const std::vector<shared::ConsoleEntry> two = {{"127.0.0.2", "admin"}, {"10.0.0.5", "оператор"}};
    const std::string bytes = shared::EncodeConsoleList(two);
    EXPECT_EQ(bytes.substr(0, 16), std::string("\x09" "127.0.0.2" "\x05" "admin", 16));
    EXPECT_EQ(shared::DecodeConsoleList(bytes), two);
    // A truncated last entry is dropped; what came before stays.
    EXPECT_EQ(shared::DecodeConsoleList(bytes.substr(0, bytes.size() - 2)),
              std::vector<shared::ConsoleEntry>{two[0]});
    // An entry whose address is not IPv4 is dropped, the next one read.
    const std::string bad = std::string("\x04" "host" "\x01" "x", 7) + shared::EncodeConsoleList({two[0]});
    EXPECT_EQ(shared::DecodeConsoleList(bad), std::vector<shared::ConsoleEntry>{two[0]});
    EXPECT_TRUE(shared::DecodeConsoleList("").empty());
}

TEST(AnnouncementSettings, FileBytesAndPaths) {
    const std::string path500 = "/" + std::string(495, 'a') + ".wav";
    EXPECT_EQ(shared::EncodeAnnouncement({path500, 3}).size(), 505u);
    EXPECT_EQ(shared::EncodeAnnouncement({"", 255}), std::string("\0\0\0\0\xFF", 5));
    const auto back = shared::DecodeAnnouncement(shared::EncodeAnnouncement({"/srv/привет.wav", 7}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, "/srv/привет.wav");
    EXPECT_EQ(back->delay, 7);
    EXPECT_FALSE(shared::DecodeAnnouncement(std::string("\x10\0\0\0abc", 7)));      // shorter than it says
    EXPECT_FALSE(shared::DecodeAnnouncement(std::string("\xFF\xFF\0\0", 4)));       // length beyond any path

    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {{"/srv/a.wav", true},      {"C:\\msg\\a.WAV", true}, {"", true},
                          {"a.wav", false},          {"/srv/a.mp3", false},    {"/srv/../etc/a.wav", false},
                          {"/srv/..\\x.wav", false}, {path500, true},          {"/" + path500, false}};
    for (const auto& c : cases) EXPECT_EQ(shared::IsAcceptableAnnouncementPath(c.path), c.ok) << c.path;
}

}  // namespace

namespace {

console::RecordRow Row(int i) {
    return {"05.03.2014 10:20:" + std::to_string(10 + i % 50), "Линия " + std::to_string(i), "00:01:00", "84951234567",
            "101,102", "", "коммент", i % 2, 0};
}

TEST(RecordsStream, DatabaseModeBlocksAndRows) {
    struct Case {
        int rows;
        std::size_t size;  // bytes after the letter
    };
    // mode 2, progress 10 each, "y" 10, blockCount 10, blocks, restCount 10, rest block
    const Case cases[] = {{0, 2 + 10 + 10 + 10}, {100, 2 + 10 + 10 + 19000 + 10}, {250, 2 + 10 + 10 + 3 * 19000 + 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        console::RecordsStream s;
        for (int i = 0; i < c.rows; ++i) s.rows.push_back(Row(i));
        const std::string bytes = console::EncodeRecordsStream(s);
        EXPECT_EQ(bytes.size() - 2, c.size);
        const auto back = console::DecodeRecordsStream(std::string_view(bytes).substr(2));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
    console::RecordsStream p;
    p.progress = {33, 66, 100};
    p.rows = {Row(1)};
    const std::string bytes = console::EncodeRecordsStream(p);
    EXPECT_EQ(console::EncodeRecordRow(Row(1)).size(), console::kRecordRowSize);
    EXPECT_EQ(console::DecodeRecordsStream(std::string_view(bytes).substr(2)), p);
    EXPECT_FALSE(console::DecodeRecordsStream(std::string_view(bytes).substr(2, bytes.size() - 3)));
}

TEST(RecordsStream, FileModeBatches) {
    console::RecordsStream s;
    s.databaseMode = false;
    for (int i = 0; i < 23; ++i)
        s.entries.push_back({"05.03.2014 10:20:30", "L" + std::to_string(i), "00:00:05", "123", "101", "", "", i == 3, 0});
    const std::string bytes = console::EncodeRecordsStream(s);
    // 3 batches of "yes", count and entries, then "no".
    EXPECT_EQ(bytes.size(), 2u + 2 + 3 * 20 + 23 * console::kRecordEntrySize + 10);
    EXPECT_EQ(console::DecodeRecordsStream(std::string_view(bytes).substr(2)), s);
}

TEST(ConsoleMessages, StatisticsDeviceStatesAndParams) {
    const std::vector<console::StatisticsRow> stats = {{"101", "2", "00:01:00", "1", "00:00:30", "3", "00:01:30"}};
    const std::string reply = console::EncodeStatistics(stats);
    EXPECT_EQ(reply.size(), 10u + 140);
    EXPECT_EQ(console::DecodeStatistics(reply), stats);
    EXPECT_FALSE(console::DecodeStatistics(reply.substr(0, 100)));

    console::DeviceStates st;
    st.kvo = {{"VARNET_KVO00001", true, 0, ""}};
    const std::string h = console::EncodeDeviceStates(st);
    EXPECT_EQ(h.size(), 2u + 4 * 10 + 16 + 1);  // three empty groups before the KVO group
    EXPECT_EQ(console::DecodeDeviceStates(std::string_view(h).substr(2)), st);
    st.ks = {{"VARNET_KS0S0001", false, 100, "+"}};
    const std::string h2 = console::EncodeDeviceStates(st);
    EXPECT_EQ(console::DecodeDeviceStates(std::string_view(h2).substr(2)), st);

    struct Case {
        std::string serial;
        std::size_t size;  // after the letter; 0: no message
    };
    const Case cases[] = {{"VARNET_KVO00001", 30 * 4 + 2 + 30 * 11}, {"VARNET_K1O00001", 30 * 4 + 2 + 30 * 11},
                          {"VARNET_KM400001", 30 * 4 + 2 + 60},      {"VARNET_KS0S0001", 30 * 4 + 2 + 60 + 2},
                          {"VARNET_KT0S0001", 30 * 4 + 2 + 60 + 2},  {"VARNET_KX00001", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        console::DeviceParams p;
        p.unit.deviceId = c.serial;
        p.unit.net = {"192.168.1.10", "0A.1B.2C.3D.4E.5F", "10.0.0.1", "5000", "", 2};
        if (c.serial[8] == 'S' || c.serial[8] == 'T') p.e1LineLengths = 3;
        if (c.serial[8] == 'V' || c.serial[8] == '1') p.unit.ports[7] = "8";
        const auto bytes = console::EncodeDeviceParams(p);
        if (c.size == 0) {
            EXPECT_FALSE(bytes);
            continue;
        }
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size() - 2, c.size);
        EXPECT_EQ(console::DecodeDeviceParams(std::string_view(*bytes).substr(2)), p);
    }
}

}  // namespace
