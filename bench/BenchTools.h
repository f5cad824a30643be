// The index rows, the archive and the install roots that the record
// benchmarks search, and their peer: the same SELECT through the sqlite3 tool.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerTools.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "server/TForm1.h"
#include "shared/RecordTail.h"
#include "shared/ScrambleText.h"
#include "shared/UserSettingsFile.h"

namespace bench {

// A million calls rows over the 336 days of 2024 that the pattern names
// (12 months of 28 days), 40 lines, 50 extensions, every seventh row a
// further extension (IEXT 2).
inline std::vector<platform::CallRow> MillionRows() {
    std::vector<platform::CallRow> rows;
    rows.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        const int day = i % 365, second = (i / 365) * 31 % 86400;
        char date[32], time[32];
        std::snprintf(date, sizeof date, "2024%02d%02d", day / 28 % 12 + 1, day % 28 + 1);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
        platform::CallRow r;
        r.co = "Линия " + std::to_string(i % 40);
        r.date = date;
        r.time = time;
        r.length = "00:01:05";
        r.ext = std::to_string(100 + i % 50);
        r.iext = i % 7 == 6 ? 2 : 0;
        r.number = std::to_string(5550000 + i % 10000);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Writes them into <databaseFolder>/Records.db; false on failure.
inline bool WriteMillionRows(const std::string& databaseFolder) {
    auto db = platform::IndexDb::Open(databaseFolder);
    return db && db->InsertAll(MillionRows());
}

// A fresh install root <root> with PKManager/, db/ and arch/VoiceData, and
// one user, the administrator, in PKManager/data; the index written or not.
inline void MakeRoot(const std::filesystem::path& root, bool index) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "PKManager");
    std::filesystem::create_directories(root / "db");
    std::filesystem::create_directories(root / "arch/VoiceData");
    shared::UserSettings s;
    s.users = {{"admin", "a", "", "", true, true, true, true}};
    s.archiveRoot = (root / "arch").string();
    s.databaseFolder = (root / "db").string();
    s.writeDatabase = index ? 1 : 0;
    const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
    platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
}

// The sqlite3 tool running the record searches' SELECT of the days
// `fromDay` .. `toDay` (yyyymmdd) on <databaseFolder>/Records.db, newest
// first, at most `limit` rows (0: all), the output thrown away: its time in
// seconds with the tool's start, or -1 when the tool is missing or fails.
inline double SqliteIndexSelect(const std::string& databaseFolder, const std::string& fromDay,
                                const std::string& toDay, std::size_t limit = 0) {
    const std::string sqlite3 = Tool("sqlite3");
    if (sqlite3.empty()) return -1;
    const std::string sql =
        "SELECT CO, \"DATE\", \"TIME\", LENGTH, EXT, IEXT, NUMBER, CALLERID, COMMENT, NOTAUTODEL"
        " FROM calls WHERE \"DATE\" >= '" + fromDay + "' AND \"DATE\" <= '" + toDay +
        "' ORDER BY \"DATE\" DESC, \"TIME\" DESC" + (limit ? " LIMIT " + std::to_string(limit) : "") + ";";
    const auto t0 = std::chrono::steady_clock::now();
    if (Run(sqlite3, {"-batch", databaseFolder + "/Records.db", ".output /dev/null", sql}) != 0) return -1;
    return Seconds(t0);
}

// A root made by MakeRoot under the temp folder and the hub over it with
// the users and settings read (no servers started); removed at the end.
class HubRoot {
  public:
    HubRoot(const std::string& name, bool index)
        : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        MakeRoot(root_, index);
        hub_ = std::make_unique<server::TForm1>(root_.string() + "/");
        hub_->LoadDataFile();
    }
    ~HubRoot() {
        hub_.reset();
        std::filesystem::remove_all(root_);
    }
    HubRoot(const HubRoot&) = delete;
    HubRoot& operator=(const HubRoot&) = delete;

    server::TForm1& Hub() { return *hub_; }
    std::string Db() const { return (root_ / "db").string(); }
    std::string Archive() const { return (root_ / "arch").string(); }

  private:
    std::filesystem::path root_;
    std::unique_ptr<server::TForm1> hub_;
};

// One root per process with the index of the million rows, written at the
// first call.
inline HubRoot& MillionRowsRoot(const std::string& name) {
    static HubRoot root(name, true);
    static const bool filled = [] {
        if (WriteMillionRows(root.Db())) return true;
        std::fprintf(stderr, "could not write the index\n");
        return false;
    }();
    (void)filled;
    return root;
}

// 100,000 records of 8000 bytes in 100 day folders of 2024 below
// <archiveRoot>/VoiceData, 10 lines, each with a trailer of 101 and 102.
inline void WriteArchive(const std::string& archiveRoot) {
    const std::string tail = shared::RecordTailFileForm(shared::BuildRecordTail("5551234", "101,102", "777"));
    std::string wav = "RIFF" + std::string(8, '\0') + "fmt " + std::string(12, '\0') + std::string("\x40\x1f\0\0", 4);
    wav += std::string(8000 - wav.size(), '\0') + tail;
    for (int d = 0; d < 100; ++d) {
        char day[16];
        std::snprintf(day, sizeof day, "2024%02d%02d", d / 28 + 1, d % 28 + 1);
        const std::filesystem::path dir = std::filesystem::path(archiveRoot) / "VoiceData" / day;
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "L%d%02d%02d%02d.wav", i % 10, i / 100 % 24, i / 10 % 60, i % 60);
            std::ofstream((dir / name).string(), std::ios::binary) << wav;
        }
    }
}

}  // namespace bench
