// The number notes reader on notes made by the recording service's writers.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "manager/IpNumberTh.h"
#include "manager/TForm1.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/Worker.h"
#include "platform/tests/Wait.h"
#include "shared/IpCallNote.h"
#include "shared/NumberNoteFile.h"

using namespace manager;
using namespace manager_test;

namespace {

const std::string kKm = "VARNET01M000001";

class NumberNotes : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        fs::create_directories(Service());
    }
    std::string Service(const std::string& name = {}) const {
        return Root() + "PKService" + (name.empty() ? "" : "/" + name);
    }
    void Put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(platform::WriteFileAtomic(Service(name), bytes));
    }
    std::string LineNote(const std::string& text, char line = '2', int counter = 1) {
        const std::string name = shared::NumberNoteName(shared::NumberNoteKind::Number, kKm, line, counter);
        Put(name, shared::EncodeNumberNote(text));
        return name;
    }
    static std::string IpNote(const std::string& number, const std::string& name, bool incoming,
                              int line = 3) {
        return shared::IpCallNote{"05.03.2024 10 00 00", "VARNET01V000001", line, number, name, incoming}
            .Make();
    }
};

}  // namespace

TEST_F(NumberNotes, LineNotesKeepTheLastNumberOfEachLine) {
    TForm1 hub(Root());
    IpNumberTh reader(hub);
    struct Step {
        std::string text;
        char line;
        std::vector<kmnumberinfo> table;  // without the times
    };
    const Step steps[] = {
        {"i123", '2', {{kKm, "2", "123", 1}}},
        {"o201", '2', {{kKm, "2", "201", 0}}},  // a later note of the line replaces it
        {"o55", '3', {{kKm, "2", "201", 0}, {kKm, "3", "55", 0}}},
        {"o", '2', {{kKm, "3", "55", 0}}},  // a call without digits: the line has no number
        {"i", '3', {}},
        {"", '3', {}},  // says nothing
    };
    int counter = 0;
    for (const auto& s : steps) {
        const std::string name = LineNote(s.text, s.line, ++counter);
        reader.StoreNumberFile(name);
        EXPECT_FALSE(fs::exists(Service(name))) << "read notes are deleted";
        auto table = hub.kmNumberTable;
        for (auto& e : table) e.addedTick = 0;
        EXPECT_EQ(table, s.table) << s.text;
    }
}

TEST_F(NumberNotes, IpNotesOfExactlyTheirSize) {
    TForm1 hub(Root());
    IpNumberTh reader(hub);
    Put("ipcalldatas1", IpNote("201", "84951234567", true));
    reader.StoreNumberFile("ipcalldatas1");
    // A second note of the same call: new numbers, the first state.
    Put("ipcalldatas2", IpNote("202", "Иванов", false));
    reader.StoreNumberFile("ipcalldatas2");
    Put("ipcalldatas3", IpNote("203", "x", false).substr(0, 106));
    reader.StoreNumberFile("ipcalldatas3");
    Put("ipcalldatas4", IpNote("204", "y", false) + "z");
    reader.StoreNumberFile("ipcalldatas4");
    for (const char* n : {"ipcalldatas1", "ipcalldatas2", "ipcalldatas3", "ipcalldatas4"})
        EXPECT_FALSE(fs::exists(Service(n))) << n;
    ASSERT_EQ(hub.ipNumberTable.size(), 1u);
    const auto& e = hub.ipNumberTable[0];
    EXPECT_EQ(e.start, "05.03.2024 10 00 00");
    EXPECT_EQ(e.serial, "VARNET01V000001");
    EXPECT_EQ(e.line, "03");
    EXPECT_EQ(e.number, "202");
    EXPECT_EQ(e.name, "Иванов");
    EXPECT_EQ(e.state, "1");
    EXPECT_NE(ReadLog().find("ipcalldatas3"), std::string::npos);
}

TEST_F(NumberNotes, OtherNamesFifosAndLinksAreLeftAlone) {
    TForm1 hub(Root());
    IpNumberTh reader(hub);
    const std::string fifo = shared::NumberNoteName(shared::NumberNoteKind::Number, kKm, '1', 5);
    ASSERT_EQ(::mkfifo(Service(fifo).c_str(), 0600), 0);
    Put("target", shared::EncodeNumberNote("i999"));
    const std::string link = shared::NumberNoteName(shared::NumberNoteKind::Number, kKm, '1', 6);
    fs::create_symlink(Service("target"), Service(link));
    const std::string others[] = {"ipfoo1234567", "ipcalldatas123", "stoprecVARNET01M000001",
                                  shared::NumberNoteName(shared::NumberNoteKind::Ring, kKm, '0', 1),
                                  "numberkm1"};
    for (const auto& n : others) Put(n, shared::EncodeNumberNote("i777"));
    for (const auto& n : others) reader.StoreNumberFile(n);
    reader.StoreNumberFile(fifo);  // does not wait for a writer
    reader.StoreNumberFile(link);
    for (const auto& n : others) EXPECT_TRUE(fs::exists(Service(n))) << n;
    EXPECT_TRUE(fs::exists(Service(fifo)));
    EXPECT_TRUE(fs::is_symlink(Service(link)));
    EXPECT_TRUE(hub.kmNumberTable.empty());
    EXPECT_TRUE(hub.ipNumberTable.empty());
}

TEST_F(NumberNotes, OldEntriesAreDropped) {
    platform::VirtualClock clock;
    TForm1 hub(Root(), clock);
    IpNumberTh reader(hub);
    reader.StoreNumberFile(LineNote("i100", '1', 1));
    clock.Advance(IpNumberTh::kMaxNoteAgeMs);
    reader.StoreNumberFile(LineNote("i200", '2', 2));
    EXPECT_EQ(hub.kmNumberTable.size(), 2u);  // 48 h old: still kept
    clock.Advance(1);
    reader.StoreNumberFile(LineNote("i300", '3', 3));
    ASSERT_EQ(hub.kmNumberTable.size(), 2u);
    EXPECT_EQ(hub.kmNumberTable[0].number, "200");
    EXPECT_EQ(hub.kmNumberTable[1].number, "300");
}

TEST_F(NumberNotes, TablesKeepTheNewestEntriesWithinTheirBound) {
    TForm1 hub(Root());
    IpNumberTh reader(hub);
    const int lines = static_cast<int>(IpNumberTh::kMaxNotes) + 3;
    for (int i = 0; i < lines; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "VARNET01M%06d", i);
        const std::string name = shared::NumberNoteName(shared::NumberNoteKind::Number, serial, '1', 1);
        std::ofstream(Service(name), std::ios::binary) << shared::EncodeNumberNote("i" + std::to_string(i));
        reader.StoreNumberFile(name);
    }
    ASSERT_EQ(hub.kmNumberTable.size(), IpNumberTh::kMaxNotes);
    EXPECT_EQ(hub.kmNumberTable.front().number, "3");
    EXPECT_EQ(hub.kmNumberTable.back().number, std::to_string(lines - 1));
}

TEST_F(NumberNotes, TheThreadReadsNotesThereAtStartAndThoseThatArrive) {
    Put(shared::NumberNoteName(shared::NumberNoteKind::Number, kKm, '1', 1),
        shared::EncodeNumberNote("i111"));
    TForm1 hub(Root());
    IpNumberTh reader(hub);
    platform::Worker worker("IpNumberTh", [&](std::stop_token st) { reader.Execute(st); });
    auto count = [&] {
        std::lock_guard lock(hub.mutexGetNum);
        return hub.kmNumberTable.size();
    };
    ASSERT_TRUE(testing_support::Eventually([&] { return count() == 1; }));
    LineNote("o222", '4', 2);
    ASSERT_TRUE(testing_support::Eventually([&] { return count() == 2; }));
    worker.Stop();
    EXPECT_TRUE(fs::is_empty(Service()));
}
