// The archive manager's filing of one finished VoIP recording: the
// service's call notes become its IP number table, as its note reader fills
// it, and a mover files the recording into root/archive (and the index in
// root/db).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "manager/MoveFileTh.h"
#include "manager/ServiceTh.h"
#include "manager/TForm1.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/Files.h"
#include "platform/acm/WaveFormat.h"
#include "shared/IpCallNote.h"

namespace e2e_support {

// `archived` receives the files the archive then holds.
inline void FileIpRecording(const std::filesystem::path& root, const std::string& recording,
                            std::vector<std::filesystem::path>& archived) {
    namespace fs = std::filesystem;
    manager_test::StepClock clock;
    manager::TForm1 manager(root.string() + "/", clock);
    manager::ManagerSettings s;
    s.archiveRoot = (root / "archive").string();
    s.minDuration = 1;
    s.monoFormat = *shared::WaveFormatBlock::FromBytes(platform::acm::WaveFormat::Pcm(1, 8).Serialize());
    s.stereoFormat = *shared::WaveFormatBlock::FromBytes(platform::acm::WaveFormat::ALaw(2).Serialize());
    s.writeDatabase = 1;
    s.databaseFolder = (root / "db").string();
    manager.settings = s;
    for (const auto& e : platform::ListFolder((root / "PKService").string())) {
        if (!shared::IpCallNoteCounter(e.name)) continue;
        const auto note = shared::IpCallNote::Parse(*platform::ReadFile((root / "PKService" / e.name).string()));
        ASSERT_TRUE(note);
        char line[3];
        std::snprintf(line, sizeof line, "%02d", note->line);
        manager.ipNumberTable.push_back(
            {note->start, note->serial, line, note->number, note->name, note->incoming ? "1" : "0"});
    }
    ASSERT_EQ(manager.ipNumberTable.size(), 1u);
    const auto handed = manager::HandOverOf(manager.managerFolder, recording);
    ASSERT_TRUE(handed);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        manager::MoveFileTh(manager, *handed).Execute({});
        done = true;
        clock.Poke();
    });
    for (int seen = 0; !done;) {
        ASSERT_TRUE(clock.WaitForSleep(seen, [&] { return done.load(); }));
        seen = clock.SleepsBegun();
        if (!done) clock.Advance(manager::kPassDelayMs);
    }
    mover.join();

    for (const auto& e : fs::recursive_directory_iterator(root / "archive"))
        if (e.is_regular_file()) archived.push_back(e.path());
}

}  // namespace e2e_support
