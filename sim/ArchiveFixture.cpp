#include "sim/ArchiveFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/Files.h"
#include "shared/ArchiveLayout.h"
#include "shared/FdIo.h"
#include "shared/RecordTail.h"
#include "shared/WavHeader.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::uint64_t kAlawStereoRate = 16000;

shared::DateTime Noon(const shared::DateTime& day) {
    shared::DateTime d = day;
    d.hour = 12;
    d.minute = d.second = d.millisecond = 0;
    return d;
}

std::string Parent(const std::string& path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

bool WriteRecordFile(const std::string& path, std::uint64_t size, bool kept, const std::string& number) {
    if (size < kHeaderBytes + shared::kRecordTailSize) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::uint64_t audio = size - kHeaderBytes - shared::kRecordTailSize;
    const auto header = shared::MakeWavHeader(
        shared::WavHeaderForm::Short44, shared::WavFormat::ALawStereo(),
        static_cast<std::uint32_t>(std::min<std::uint64_t>(audio, shared::MaxWavDataSize(shared::WavHeaderForm::Short44))));
    std::string tail = shared::RecordTailFileForm(shared::BuildRecordTail(number, "101", ""));
    if (kept) tail[0] = shared::kTailKept;
    // The audio between is a hole: silence that takes no disk.
    const bool ok = shared::PWriteAll(fd, header.data(), header.size(), 0) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    shared::PWriteAll(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    ::close(fd);
    return ok;
}

ArchiveFixture::ArchiveFixture(std::string archiveRoot, const shared::DateTime& today)
    : archiveRoot_(std::move(archiveRoot)), today_(Noon(today)) {}

std::string ArchiveFixture::VoiceData() const {
    return shared::ArchiveVoiceFolder(archiveRoot_);
}

std::string ArchiveFixture::DayName(int daysAgo) const {
    return shared::ArchiveDay(today_.AddSeconds(-86400LL * daysAgo));
}

std::string ArchiveFixture::DayFolder(int daysAgo) const {
    return shared::ArchiveDayFolder(archiveRoot_, DayName(daysAgo));
}

std::string ArchiveFixture::AddDay(int daysAgo) {
    const std::string folder = DayFolder(daysAgo);
    platform::MakeFolders(folder);
    return folder;
}

std::string ArchiveFixture::FileName(const FixtureRecord& r) {
    return shared::ArchiveFileName(shared::ArchiveLineName(r.line), r.time);
}

std::string ArchiveFixture::AddRecord(int daysAgo, const FixtureRecord& r) {
    const std::string path = AddDay(daysAgo) + "/" + FileName(r);
    if (!WriteRecordFile(path, r.size, r.kept, "5550" + r.time.substr(0, 3))) return {};

    shared::DateTime start = today_.AddSeconds(-86400LL * daysAgo);
    start.hour = std::stoi(r.time.substr(0, 2));
    start.minute = std::stoi(r.time.substr(2, 2));
    start.second = std::stoi(r.time.substr(4, 2));
    const std::uint64_t audio = r.size - kHeaderBytes - shared::kRecordTailSize;
    const std::int64_t seconds = static_cast<std::int64_t>(audio / kAlawStereoRate);
    const std::string length = platform::FormatClockText(
        {static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)});
    for (std::size_t k = 0; k < std::max<std::size_t>(r.extensions.size(), 1); ++k) {
        const shared::DateTime at = start.AddSeconds(static_cast<std::int64_t>(k));
        platform::CallRow row;
        row.co = r.line;
        row.date = shared::ArchiveDay(at);
        row.time = shared::FormatTime(at);
        row.length = k == 0 ? length : "00:00:00";
        row.ext = k < r.extensions.size() ? r.extensions[k] : "";
        row.iext = k == 0 ? 0 : 2;
        row.number = "5550" + r.time.substr(0, 3);
        row.notAutoDel = r.kept ? 1 : 0;
        rows_.push_back(row);
    }
    return path;
}

std::string ArchiveFixture::AddFile(int daysAgo, const std::string& name, const std::string& bytes) {
    return AddFileAt(DayName(daysAgo) + "/" + name, bytes);
}

std::string ArchiveFixture::AddFileAt(const std::string& relative, const std::string& bytes) {
    const std::string path = VoiceData() + "/" + relative;
    platform::MakeFolders(Parent(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    const bool ok = shared::WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
    return ok ? path : std::string();
}

std::string ArchiveFixture::AddFifo(int daysAgo, const std::string& name) {
    const std::string path = AddDay(daysAgo) + "/" + name;
    return ::mkfifo(path.c_str(), 0644) == 0 ? path : std::string();
}

std::string ArchiveFixture::AddFolder(const std::string& relative) {
    const std::string path = VoiceData() + "/" + relative;
    platform::MakeFolders(path);
    return path;
}

std::string ArchiveFixture::AddLink(const std::string& relative, const std::string& target) {
    const std::string path = VoiceData() + "/" + relative;
    platform::MakeFolders(Parent(path));
    return ::symlink(target.c_str(), path.c_str()) == 0 ? path : std::string();
}

bool ArchiveFixture::WriteIndex(const std::string& databaseFolder, std::string* error) const {
    auto db = platform::IndexDb::Open(databaseFolder, error);
    return db && db->InsertAll(rows_, error);
}

bool ArchiveFixture::CopyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

}  // namespace sim
