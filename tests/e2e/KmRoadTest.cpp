// Calls on three lines of a KM unit at once, end to end with the real
// programs on a temporary root: an incoming call with the caller's number
// answered after two rings, an outgoing call with dialled digits, and a ring
// nobody answers. PKService records the two calls and leaves the number and
// ring notes; PKManager files the recordings with their numbers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/IndexDb.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/ArchiveLayout.h"
#include "shared/NumberNoteFile.h"
#include "shared/RecordTail.h"
#include "sim/KmStream.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"
#include "tests/e2e/RoadService.h"

namespace fs = std::filesystem;
using testing_support::Eventually;

namespace {

// The samples a line sends while its script plays: its active parts (all
// before its idle end), the frame they end in filled with the zero line.
std::string ScriptAudio(const std::string& script) {
    std::vector<sim::KmPart> parts;
    EXPECT_TRUE(sim::ParseKmScript(sim::KmScriptWords(script), parts, nullptr));
    std::string out;
    for (const auto& p : parts) {
        if (!p.active) continue;
        for (std::size_t i = 0; i < p.samples; ++i)
            out.push_back(static_cast<char>(
                p.audio.empty() ? 128 : std::min<std::uint8_t>(p.audio[i % p.audio.size()], 0xFD)));
    }
    out.resize((out.size() + 255) / 256 * 256, static_cast<char>(128));
    return out;
}

class KmRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = e2e::MakeRoadRoot("pkkmroad-");
        const std::string tag = root_.filename().string().substr(9);
        ASSERT_TRUE(e2e::RegisterKmUnit(Manager()));
        e2e::RoadOptions options;
        options.archiveRoot = (root_ / "archive").string();
        options.databaseFolder = Manager();
        archive_ = options.archiveRoot;
        fs::create_directories(archive_);
        ASSERT_TRUE(e2e::WriteRoadSettings(Manager(), options));
        sim::UnitSpec unit;
        unit.serial = e2e::kKmSerial;
        unit.family = "km";
        std::string error;
        server_ = e2e::StartUnitServer("pkkmroadsim-" + tag, unit, &error);
        ASSERT_TRUE(server_) << error;
        ASSERT_TRUE(server_->Plug(e2e::kKmSerial));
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
    std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
        return out;
    }
    // The archive files of one line (any day).
    std::vector<fs::path> Archived(const std::string& line) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& day : fs::directory_iterator(fs::path(archive_) / "VoiceData", ec))
            for (const auto& e : fs::directory_iterator(day.path(), ec)) {
                const std::string name = e.path().filename().string();
                if (name.starts_with(line) && name.size() == line.size() + 10) out.push_back(e.path());
            }
        return out;
    }
    std::vector<platform::CallRow> Rows() { return e2e::IndexRows(Manager()); }
    std::string Log(const char* name) {
        return shared::Cp1251ToUtf8(platform::ReadFile(Manager() + "/" + name).value_or(""));
    }

    fs::path root_;
    std::string archive_;
    std::unique_ptr<sim::UnitServer> server_;
    pid_t service_ = -1;
};

}  // namespace

TEST_F(KmRoad, CallerNumberDialledDigitsAndAnUnansweredRing) {
    std::string error;
    service_ = e2e::SpawnService(root_.string(), server_->Folder(), &error);
    ASSERT_GT(service_, 0) << error;
    ASSERT_TRUE(e2e::WaitOpened(*server_, e2e::kKmSerial));

    const std::string incoming =
        "ring 2000 quiet 500 callerid bell 84951234567 quiet 1500 ring 1000 quiet 500 talk 8000 hangup 100";
    const std::string outgoing = "quiet 500 dial 2015 talk 3000 hangup 100";
    const std::string unanswered = "ring 2000 quiet 1000 hangup 100";
    for (const auto& [line, script] :
         {std::pair{1, incoming}, std::pair{2, outgoing}, std::pair{3, unanswered}}) {
        auto words = sim::KmScriptWords(script);
        words.insert(words.begin(), {"line", std::to_string(line)});
        ASSERT_TRUE(server_->Say(e2e::kKmSerial, words, &error)) << error;
    }

    // Both calls filed, with their rows.
    ASSERT_TRUE(Eventually(
        [&] {
            return Archived(e2e::KmLineName(1)).size() == 1 && Archived(e2e::KmLineName(2)).size() == 1 &&
                   Rows().size() == 2;
        },
        60000))
        << Log("PKService.log") << Log("PKManager.log");
    EXPECT_TRUE(Archived(e2e::KmLineName(3)).empty());

    for (const auto& [line, script] : {std::pair{1, incoming}, std::pair{2, outgoing}}) {
        const auto bytes = *platform::ReadFile(Archived(e2e::KmLineName(line))[0].string());
        ASSERT_GT(bytes.size(), 44 + shared::kRecordTailSize);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[20]), 1);  // PCM, as recorded
        const std::string audio = bytes.substr(44, bytes.size() - 44 - shared::kRecordTailSize);
        const std::string sent = ScriptAudio(script);
        // What the line sent, each sample once, up to the hang-up.
        const auto at = sent.find(audio);
        EXPECT_TRUE(at != std::string::npos && at + audio.size() == sent.size())
            << "line " << line << ": " << audio.size() << " of " << sent.size();
        const auto tail =
            shared::ParseRecordTail(std::string_view(bytes).substr(bytes.size() - shared::kRecordTailSize));
        ASSERT_TRUE(tail);
        if (line == 1) {
            EXPECT_EQ(shared::TrimCopy(tail->callerId), "84951234567");
        } else {
            EXPECT_EQ(shared::TrimCopy(tail->number), "2015");
            EXPECT_EQ(shared::TrimCopy(tail->callerId), "");
        }
    }
    auto rows = Rows();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.co < b.co; });
    EXPECT_EQ(rows[0].co, e2e::KmLineName(1));
    EXPECT_EQ(rows[0].callerId, "84951234567");
    EXPECT_EQ(rows[1].co, e2e::KmLineName(2));
    EXPECT_EQ(rows[1].number, "2015");

    // The ring notes of lines 1 and 3 and the ring-over note of line 3 wait
    // for the console server; the number notes too.
    auto has = [&](shared::NumberNoteKind kind, char line) {
        for (const auto& n : Names(root_ / "PKHttpServer")) {
            const auto parts = shared::ParseNumberNoteName(n);
            if (parts && parts->kind == kind && parts->line == line && parts->serial == e2e::kKmSerial)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(Eventually([&] { return has(shared::NumberNoteKind::RingOver, '2'); }, 20000));
    EXPECT_TRUE(has(shared::NumberNoteKind::Ring, '0'));
    EXPECT_TRUE(has(shared::NumberNoteKind::Ring, '2'));
    EXPECT_FALSE(has(shared::NumberNoteKind::RingOver, '0'));
    const auto http = Names(root_ / "PKHttpServer");
    int numberNotes = 0;
    for (const auto& n : http) {
        const auto parts = shared::ParseNumberNoteName(n);
        if (!parts) continue;
        EXPECT_NE(parts->line, '3') << n;  // the unanswered line has no number note
        numberNotes += parts->kind == shared::NumberNoteKind::Number;
    }
    EXPECT_EQ(numberNotes, 6);  // "o", "o2", "o20", "o201", "o2015" and the caller's number
    // PKManager took the number notes of its folder.
    EXPECT_TRUE(Eventually([&] { return Names(root_ / "PKService").size() == 1; }, 10000));
}
