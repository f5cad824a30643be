// 200 recordings finishing at once, filed by a running PKManager hub: the
// calls of five E1 units (30 channels each) and 50 VoIP calls end in the
// same moment, each a few seconds of A-law stereo in TempData of a
// temporary root, renamed to "0..." one after the other as the recording
// service does. Measured: the time until every one is filed (archive file
// with trailer, index row, play notice), as a ratio to plainly moving the
// same files into a day folder (the peer, in the same iteration), and the
// longest time "mutexconv" was held by a mover. Also measured in the same
// iteration: the durable-write floor, copying the same files into a day
// folder with an fsync each, one after the other.
//
// Two archive formats: A-law (the recordings are filed as recorded) and IMA
// ADPCM (each is converted).
//
// The hold of "mutexconv" is seen through flock(2) calls of this program:
// this file defines flock, which times each exclusive lock of the lock file
// "mutexconv" until its release and calls the system's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/acm/WaveFormat.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/ScrambleText.h"
#include "shared/UserSettingsFile.h"
#include "shared/WavHeader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kE1Units = 5;
constexpr int kE1Channels = 30;
constexpr int kVoipCalls = 50;
constexpr int kVoipPerUnit = 25;
constexpr int kRecordings = kE1Units * kE1Channels + kVoipCalls;
constexpr int kSeconds = 4;

// The holds of "mutexconv", by descriptor.
struct Holds {
    std::mutex m;
    std::map<int, Clock::time_point> since;
    double longestMs = 0;
};
Holds& holds() {
    static Holds h;
    return h;
}

bool IsArchiveLock(int fd) {
    char link[512];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    return std::string_view(link, static_cast<std::size_t>(n)).ends_with("/mutexconv");
}

}  // namespace

extern "C" int flock(int fd, int operation) {
    const int rc = static_cast<int>(::syscall(SYS_flock, fd, operation));
    if (rc != 0) return rc;
    auto& h = holds();
    if ((operation & LOCK_EX) && IsArchiveLock(fd)) {
        std::lock_guard lock(h.m);
        h.since[fd] = Clock::now();
    } else if (operation & LOCK_UN) {
        std::lock_guard lock(h.m);
        if (auto it = h.since.find(fd); it != h.since.end()) {
            h.longestMs = std::max(
                h.longestMs, std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
            h.since.erase(it);
        }
    }
    return rc;
}

namespace {

// "L<unit>-<line>": a line name for the register records of the benchmark root.
std::string LineLabel(int unit, int line) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "L%d-%d", unit, line);
    return buf;
}


std::string E1Serial(int unit) {
    return "VARNET01S00000" + std::to_string(unit);
}
std::string VoipSerial(int unit) {
    return "VARNET01V00000" + std::to_string(unit);
}

class Root {
  public:
    explicit Root(bool convert) {
        dir_ = fs::temp_directory_path() / ("pkfiling-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(Temp());
        fs::create_directories(dir_ / "archive");
        Register(shared::RegisterKind::KS, kE1Units, E1Serial, kE1Channels);
        Register(shared::RegisterKind::KVO, kVoipCalls / kVoipPerUnit, VoipSerial, kVoipPerUnit);

        shared::UserSettings s;
        s.users = {{"admin", "", "", "", true, true, true, true}};
        s.archiveRoot = (dir_ / "archive").string();
        s.minDuration = 1;
        s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
        const auto stereo =
            convert ? platform::acm::WaveFormat::ImaAdpcm(2) : platform::acm::WaveFormat::ALaw(2);
        s.stereoFormat = *shared::WaveFormatBlock::FromBytes(stereo.Serialize());
        s.writeDatabase = 1;
        s.databaseFolder = Manager();
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end()), 0600);

        // The recordings' content: a header and kSeconds of A-law stereo.
        const auto header = shared::MakeWavHeader(shared::WavHeaderForm::Long46,
                                                  shared::WavFormat::ALawStereo(), kSeconds * 16000);
        audio_.assign(header.begin(), header.end());
        for (int i = 0; i < kSeconds * 16000; ++i) audio_.push_back(static_cast<char>(0xD5 ^ (i % 7)));
        const shared::DateTime start{2024, 3, 5, 10, 0, 0};
        for (int u = 0; u < kE1Units; ++u)
            for (int c = 1; c <= kE1Channels; ++c) names_.push_back(Name(start, E1Serial(u), c));
        for (int u = 0; u < kVoipCalls / kVoipPerUnit; ++u)
            for (int c = 1; c <= kVoipPerUnit; ++c) names_.push_back(Name(start, VoipSerial(u), c));
    }
    ~Root() { fs::remove_all(dir_); }

    std::string RootPath() const { return dir_.string() + "/"; }
    std::string Manager() const { return (dir_ / "PKManager").string(); }
    std::string Temp() const { return (dir_ / "PKManager/TempData").string(); }
    const std::vector<std::string>& Names() const { return names_; }

    // Writes every recording as "3..." into `folder`.
    void Write(const std::string& folder) const {
        for (const auto& n : names_)
            platform::WriteFileAtomic(folder + "/" + shared::WithState(n, '3'), audio_);
    }
    // Clears what one filing left: the archive, the index and the notices.
    void Clear() const {
        fs::remove_all(dir_ / "archive/VoiceData");
        for (const char* f : {"Records.db", "Records.db-wal", "Records.db-shm"})
            fs::remove(dir_ / "PKManager" / f);
        for (const auto& e : fs::directory_iterator(Temp())) fs::remove(e.path());
    }
    bool Filed() const {
        for (const auto& e : fs::directory_iterator(Temp()))
            if (e.path().filename().string()[0] != 'p') return false;  // only play notices left
        return true;
    }
    std::size_t Archived() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "archive/VoiceData"))
            n += e.path().extension() == ".wav" ? 1 : 0;
        return n;
    }
    fs::path Dir() const { return dir_; }

  private:
    static std::string Name(const shared::DateTime& start, const std::string& serial, int channel) {
        shared::RecordingFileName n;
        n.state = '0';
        n.start = start;
        n.serial = serial;
        n.channel = std::to_string(channel);
        return n.Make();
    }
    void Register(shared::RegisterKind kind, int units, std::string (*serial)(int), int lines) const {
        const shared::RegisterFile file(Manager(), kind);
        file.CreateIfMissing();
        for (int u = 0; u < units; ++u) {
            std::vector<shared::FieldWrite> fields{
                shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial(u), 15)};
            for (int k = 0; k < lines; ++k)
                fields.push_back(shared::FieldWrite::Text(
                    file.Layout().LineName(k), LineLabel(u, k + 1), 16));
            file.Write(u, fields, shared::Retry::Once());
        }
    }

    fs::path dir_;
    std::string audio_;
    std::vector<std::string> names_;
};

// Copies `from` to `to` and syncs the copy.
void CopySynced(const std::string& from, const std::string& to) {
    const auto bytes = platform::ReadFile(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || !bytes) return;
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    ::fsync(fd);
    ::close(fd);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_FileAtOnce(benchmark::State& state) {
    Root root(state.range(0) != 0);
    manager::TForm1 hub(root.RootPath());
    hub.FormCreate();
    double filing = 0, moving = 0, copying = 0;
    bool allFiled = true;
    const fs::path peerFrom = root.Dir() / "peer-from", peerTo = root.Dir() / "peer-to/VoiceData/20240305";
    for (auto _ : state) {
        state.PauseTiming();
        // The peer: the same files, each moved into a day folder.
        fs::remove_all(root.Dir() / "peer-to");
        fs::create_directories(peerFrom);
        fs::create_directories(peerTo);
        root.Write(peerFrom.string());
        auto t0 = Clock::now();
        for (const auto& n : root.Names()) {
            const std::string from = (peerFrom / shared::WithState(n, '3')).string();
            platform::RenameNoReplace(from, (peerTo / n.substr(21)).string());
        }
        moving += Seconds(t0);

        // The durable-write floor: the same files copied into a day folder,
        // each synced before the next.
        fs::remove_all(root.Dir() / "peer-to");
        fs::create_directories(peerTo);
        root.Write(peerFrom.string());
        t0 = Clock::now();
        for (const auto& n : root.Names())
            CopySynced((peerFrom / shared::WithState(n, '3')).string(), (peerTo / n.substr(21)).string());
        copying += Seconds(t0);
        fs::remove_all(peerFrom);

        root.Clear();
        root.Write(root.Temp());
        {
            std::lock_guard lock(holds().m);
            holds().longestMs = 0;
        }
        state.ResumeTiming();

        t0 = Clock::now();
        for (const auto& n : root.Names())
            fs::rename(root.Temp() + "/" + shared::WithState(n, '3'), root.Temp() + "/" + n);
        while (!root.Filed() || hub.moveFileThreads.Reap() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        filing += Seconds(t0);
        allFiled = allFiled && root.Archived() == static_cast<std::size_t>(kRecordings);
    }
    hub.Shutdown();
    const double n = static_cast<double>(state.iterations());
    state.counters["recordings"] = kRecordings;
    state.counters["filing_s"] = filing / n;
    state.counters["plain_move_s"] = moving / n;
    state.counters["filing/move"] = moving > 0 ? filing / moving : 0;
    state.counters["fsync_copy_s"] = copying / n;
    state.counters["filing/fsync_copy"] = copying > 0 ? filing / copying : 0;
    state.counters["mutexconv_max_ms"] = holds().longestMs;
    state.counters["all_filed"] = allFiled ? 1 : 0;
    state.SetLabel(state.range(0) ? "converted to IMA ADPCM" : "filed as recorded");
    if (!allFiled) state.SkipWithError("not every recording reached the archive");
}

}  // namespace

BENCHMARK(BM_FileAtOnce)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
